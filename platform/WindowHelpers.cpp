#include "platform/WindowHelpers.h"

#include <QMouseEvent>
#include <QPainterPath>
#include <QRegion>
#include <QWidget>
#include <QWindow>

namespace Platform {

void MakeFrameless(QWidget* AWindow) {
  AWindow->setWindowFlags(AWindow->windowFlags() | Qt::FramelessWindowHint);
}

void ShowCloseBoxOnly(QWidget* AWindow) {
  constexpr Qt::WindowFlags Buttons = Qt::WindowMinMaxButtonsHint | Qt::WindowContextHelpButtonHint;
  AWindow->setWindowFlags((AWindow->windowFlags() & ~Buttons & ~Qt::FramelessWindowHint) | Qt::CustomizeWindowHint |
                          Qt::WindowTitleHint | Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint);
}

void SetRoundedMask(QWidget* AWindow, int AWidth, int AHeight, int ARadius) {
  QPainterPath path;
  path.addRoundedRect(QRectF(0, 0, AWidth, AHeight), ARadius, ARadius);
  AWindow->setMask(QRegion(path.toFillPolygon().toPolygon()));
}

TWindowMover::TWindowMover(QWidget* AHandle, QWidget* AWindow)
    : QObject(AHandle), FHandle(AHandle), FWindow(AWindow) {
  AHandle->installEventFilter(this);
}

bool TWindowMover::Begin(const QPoint& AGlobalPos) {
  if (!FWindow) return false;
  QWindow* handle = FWindow->windowHandle();
  if (handle && handle->startSystemMove()) return true;
  // No window manager answered (bare X server, offscreen): drag by hand.
  FDragging = true;
  FOffset = AGlobalPos - FWindow->pos();
  return false;
}

bool TWindowMover::eventFilter(QObject* AWatched, QEvent* AEvent) {
  if (AWatched == FHandle && FDragging && FWindow) {
    if (AEvent->type() == QEvent::MouseMove) {
      auto* e = static_cast<QMouseEvent*>(AEvent);
      FWindow->move(e->globalPosition().toPoint() - FOffset);
    } else if (AEvent->type() == QEvent::MouseButtonRelease) {
      FDragging = false;
    }
  }
  return QObject::eventFilter(AWatched, AEvent);
}

}  // namespace Platform
