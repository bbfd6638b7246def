// TImage: the picture control of the windows (a QLabel showing one picture), with the click and
// mouse-down events that the windows bind. TImageList: a row of equal pictures from one strip.
#pragma once

#include <QLabel>
#include <QPixmap>
#include <QVector>

namespace Platform {

class TImage : public QLabel {
  Q_OBJECT
public:
  explicit TImage(QWidget* AParent = nullptr);
  // Empties the picture (the control paints nothing until a new one is assigned).
  void ClearPicture() { clear(); }
  void SetPicture(const QPixmap& APicture) { setPixmap(APicture); }
  bool HasPicture() const { return !pixmap().isNull(); }

signals:
  void Click(QObject* Sender);
  void MouseDown(QObject* Sender, Qt::MouseButton AButton, Qt::KeyboardModifiers AShift, int X, int Y);

protected:
  void mousePressEvent(QMouseEvent* AEvent) override;
  void mouseReleaseEvent(QMouseEvent* AEvent) override;

private:
  bool FPressed = false;
};

class TImageList {
public:
  TImageList(int AWidth, int AHeight) : FWidth(AWidth), FHeight(AHeight) {}
  // Cuts a picture strip (the pictures side by side) into pieces of the list's size.
  bool LoadStrip(const QString& AFileName);
  int Count() const { return static_cast<int>(FPictures.size()); }
  int Width() const { return FWidth; }
  int Height() const { return FHeight; }
  QPixmap Picture(int AIndex) const;
  // Empties the target's picture, then draws picture AIndex into it.
  void Draw(TImage* ATarget, int AIndex) const;

private:
  int FWidth;
  int FHeight;
  QVector<QPixmap> FPictures;
};

}  // namespace Platform
