// Borderless windows: frameless with a rounded outline, moved by dragging a title strip
// (the window manager's move where there is one, a manual drag otherwise). Framed windows: the
// buttons and functions they ask the window manager for.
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

// The functions and the parts of its frame that a framed window asks the window manager for
// (its Motif hints).
struct TFrameRequest {
  bool Move = false, Resize = false, Minimize = false, Maximize = false, Close = false;
  bool Border = false, ResizeHandles = false, Title = false, Menu = false;
};
// For a window whose size never changes (a fixed size, or one it sets itself as a message box
// does): it asks for no resizing and no resize handles. Qt's X11 layer asks every framed window
// for both, whatever its size hints say, so the request is written again each time it is shown.
void AskNoResizing(QWidget* AWindow);
// What AWindow asks for: what Qt's X11 layer asks for a framed window of its flags, less resizing
// after AskNoResizing.
TFrameRequest AskedFrame(const QWidget* AWindow);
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
