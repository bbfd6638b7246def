/*
 * Mouse handling for TImage and strip slicing for TImageList. Click is emitted only when a left
 * press is followed by a left release inside the enabled control; MouseDown fires for every press.
 * LoadStrip cuts the strip from left to right into whole pieces.
 */
#include "platform/Image.h"

#include <QMouseEvent>

namespace Platform {

TImage::TImage(QWidget* AParent) : QLabel(AParent) {}

void TImage::mousePressEvent(QMouseEvent* AEvent) {
  QLabel::mousePressEvent(AEvent);
  FPressed = AEvent->button() == Qt::LeftButton;
  const QPoint at = AEvent->position().toPoint();
  emit MouseDown(this, AEvent->button(), AEvent->modifiers(), at.x(), at.y());
}

void TImage::mouseReleaseEvent(QMouseEvent* AEvent) {
  QLabel::mouseReleaseEvent(AEvent);
  const bool click = FPressed && AEvent->button() == Qt::LeftButton && rect().contains(AEvent->position().toPoint());
  FPressed = false;
  if (click && isEnabled()) emit Click(this);
}

bool TImageList::LoadStrip(const QString& AFileName) {
  QPixmap strip(AFileName);
  // The old pictures go first, so a failed load leaves the list empty.
  FPictures.clear();
  if (strip.isNull() || strip.height() < FHeight) return false;
  // For example, a 50-pixel-wide strip with FWidth 16 gives three pictures, at x 0, 16 and 32; the
  // last 2 columns are dropped.
  for (int x = 0; x + FWidth <= strip.width(); x += FWidth) FPictures.push_back(strip.copy(x, 0, FWidth, FHeight));
  return !FPictures.isEmpty();
}

QPixmap TImageList::Picture(int AIndex) const {
  // An index out of range gives a null pixmap, which Draw shows as an empty control.
  return (AIndex >= 0 && AIndex < Count()) ? FPictures[AIndex] : QPixmap();
}

void TImageList::Draw(TImage* ATarget, int AIndex) const {
  if (!ATarget) return;
  ATarget->ClearPicture();
  ATarget->SetPicture(Picture(AIndex));
}

}  // namespace Platform
