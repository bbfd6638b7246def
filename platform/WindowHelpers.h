// Borderless windows: frameless with a rounded outline, moved by dragging a title strip
// (the window manager's move where there is one, a manual drag otherwise).
#pragma once

#include <QObject>
#include <QPoint>
#include <QPointer>

class QWidget;
class QMouseEvent;

namespace Platform {

void MakeFrameless(QWidget* AWindow);
// A framed window whose title bar has the close box and no other button (no minimise, maximise or
// help box). The hints are given as the whole set, so that no window manager adds its defaults.
void ShowCloseBoxOnly(QWidget* AWindow);
// A rounded mask over (0, 0, AWidth, AHeight) with corner radius ARadius.
void SetRoundedMask(QWidget* AWindow, int AWidth, int AHeight, int ARadius);

// Moves AWindow while the mouse is dragged over AHandle, after Begin has been called from the
// handle's mouse-down handler.
class TWindowMover : public QObject {
public:
  TWindowMover(QWidget* AHandle, QWidget* AWindow);
  // Starts a move at the mouse's screen position; true when the window manager took it.
  bool Begin(const QPoint& AGlobalPos);
  bool Dragging() const { return FDragging; }

protected:
  bool eventFilter(QObject* AWatched, QEvent* AEvent) override;

private:
  QPointer<QWidget> FHandle;
  QPointer<QWidget> FWindow;
  bool FDragging = false;
  QPoint FOffset;
};

}  // namespace Platform
