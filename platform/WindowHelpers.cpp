/*
 * Frame and window helpers for Qt on X11. MakeFrameless and ShowCloseBoxOnly only change the
 * window flags. AskNoResizing marks a window with a dynamic property and installs a filter. On
 * each Show, that filter asks AskedFrame for the frame request: what Qt's X11 layer would request
 * for the flags, with resizing taken out. It then writes that request as _MOTIF_WM_HINTS over Qt's
 * XCB connection, over what Qt wrote. SetRoundedMask clips a window to a rounded rectangle, and
 * TWindowMover moves a window while a handle widget is dragged.
 */
#include "platform/WindowHelpers.h"

#include <QEvent>
#include <QGuiApplication>
#include <QMouseEvent>
#include <QPainterPath>
#include <QRegion>
#include <QWidget>
#include <QWindow>
#include <cstdlib>
#include <cstring>
#include <xcb/xcb.h>

namespace Platform {

void MakeFrameless(QWidget* AWindow) {
  AWindow->setWindowFlags(AWindow->windowFlags() | Qt::FramelessWindowHint);
}

void ShowCloseBoxOnly(QWidget* AWindow) {
  constexpr Qt::WindowFlags Buttons = Qt::WindowMinMaxButtonsHint | Qt::WindowContextHelpButtonHint;
  // Minimise, maximise, help and frameless are cleared; with CustomizeWindowHint, Qt uses only the
  // title hints that are listed.
  AWindow->setWindowFlags((AWindow->windowFlags() & ~Buttons & ~Qt::FramelessWindowHint) | Qt::CustomizeWindowHint |
                          Qt::WindowTitleHint | Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint);
}

namespace {

// Dynamic property name; its being set both marks the filter as installed and tells AskedFrame to
// drop resizing.
const char* const NoResizing = "orvelleNoResizing";

// Qt's X11 layer: a frame with border, resize handles and title (the menu and the buttons as the
// flags ask), and with any function the moving and resizing too; without one, every function.
TFrameRequest QtFrameRequest(Qt::WindowFlags AFlags) {
  // Example: flags from ShowCloseBoxOnly (customize, title, system menu, close) give Border,
  // ResizeHandles, Title, Menu and Close, no Minimize or Maximize, and, since Close is set, Move
  // and Resize.
  const Qt::WindowType type = static_cast<Qt::WindowType>(int(AFlags & Qt::WindowType_Mask));
  const bool customize = AFlags & Qt::CustomizeWindowHint;
  constexpr Qt::WindowFlags Defaults =
      Qt::WindowSystemMenuHint | Qt::WindowMinMaxButtonsHint | Qt::WindowCloseButtonHint;
  // A plain top-level window that names none of the defaults gets all of them, so it asks for the
  // full set of buttons.
  if (type == Qt::Window && !customize && !(AFlags & Defaults)) AFlags |= Defaults;
  TFrameRequest r;
  // There are frame parts unless the window is frameless, or customised without a title.
  if (!(AFlags & Qt::FramelessWindowHint) && !(customize && !(AFlags & Qt::WindowTitleHint))) {
    r.Border = r.ResizeHandles = r.Title = true;
    r.Menu = AFlags & Qt::WindowSystemMenuHint;
    r.Minimize = AFlags & Qt::WindowMinimizeButtonHint;
    r.Maximize = AFlags & Qt::WindowMaximizeButtonHint;
    r.Close = AFlags & Qt::WindowCloseButtonHint;
  }
  // With no button asked for (a frameless window, say), every function is asked for.
  if (r.Minimize || r.Maximize || r.Close)
    r.Move = r.Resize = true;
  else
    r.Move = r.Resize = r.Minimize = r.Maximize = r.Close = true;
  return r;
}

// _MOTIF_WM_HINTS: flags, functions, decorations, input mode, status; the flags say that the
// functions and the decorations are given.
constexpr uint32_t MwmGivesFunctions = 1u << 0, MwmGivesDecorations = 1u << 1;
constexpr uint32_t MwmResize = 1u << 1, MwmMove = 1u << 2, MwmMinimize = 1u << 3, MwmMaximize = 1u << 4,
                   MwmClose = 1u << 5;
constexpr uint32_t MwmBorder = 1u << 1, MwmResizeHandles = 1u << 2, MwmTitle = 1u << 3, MwmMenu = 1u << 4,
                   MwmMinimizeButton = 1u << 5, MwmMaximizeButton = 1u << 6;

void WriteMotifHints(QWidget* AWindow, const TFrameRequest& ARequest) {
  // Returns without writing when there is no X11 connection (offscreen or another platform) or the
  // native window does not exist yet.
  auto* x11 = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
  if (!x11 || !x11->connection() || !AWindow->windowHandle()) return;
  xcb_connection_t* connection = x11->connection();
  const char* const name = "_MOTIF_WM_HINTS";
  // The atom is interned with a blocking round trip; the reply is freed with free, as xcb
  // requires.
  xcb_intern_atom_reply_t* atom =
      xcb_intern_atom_reply(connection, xcb_intern_atom(connection, 0, std::strlen(name), name), nullptr);
  if (!atom) return;
  const uint32_t functions = (ARequest.Resize ? MwmResize : 0) | (ARequest.Move ? MwmMove : 0) |
                             (ARequest.Minimize ? MwmMinimize : 0) | (ARequest.Maximize ? MwmMaximize : 0) |
                             (ARequest.Close ? MwmClose : 0);
  const uint32_t decorations = (ARequest.Border ? MwmBorder : 0) | (ARequest.ResizeHandles ? MwmResizeHandles : 0) |
                               (ARequest.Title ? MwmTitle : 0) | (ARequest.Menu ? MwmMenu : 0) |
                               (ARequest.Minimize ? MwmMinimizeButton : 0) |
                               (ARequest.Maximize ? MwmMaximizeButton : 0);
  // The input mode and the status stay zero. The property's type is the atom itself, with 32-bit
  // items and five of them.
  const uint32_t hints[5] = {MwmGivesFunctions | MwmGivesDecorations, functions, decorations, 0, 0};
  xcb_change_property(connection, XCB_PROP_MODE_REPLACE, static_cast<xcb_window_t>(AWindow->winId()), atom->atom,
                      atom->atom, 32, 5, hints);
  // Flushed, so the request reaches the server without waiting for Qt's next flush.
  xcb_flush(connection);
  std::free(atom);
}

// Qt writes its own hints whenever it makes the window's native window; the window is shown
// right after.
class TNoResizingFilter : public QObject {
public:
  explicit TNoResizingFilter(QWidget* AWindow) : QObject(AWindow) {}

protected:
  bool eventFilter(QObject* AWatched, QEvent* AEvent) override {
    // Only the Show events of the window that owns the filter count; the event is never consumed.
    if (AEvent->type() == QEvent::Show && AWatched == parent()) {
      auto* window = static_cast<QWidget*>(AWatched);
      // A child widget has no frame of its own, so nothing is written for it.
      if (window->isWindow()) WriteMotifHints(window, AskedFrame(window));
    }
    return QObject::eventFilter(AWatched, AEvent);
  }
};

}  // namespace

void AskNoResizing(QWidget* AWindow) {
  // The property guards against a second filter on repeated calls. The filter's parent is the
  // window, so it is deleted along with the window.
  if (AWindow->property(NoResizing).toBool()) return;
  AWindow->setProperty(NoResizing, true);
  AWindow->installEventFilter(new TNoResizingFilter(AWindow));
}

TFrameRequest AskedFrame(const QWidget* AWindow) {
  TFrameRequest r = QtFrameRequest(AWindow->windowFlags());
  // Only resizing and the resize handles are removed; moving and the buttons stay as Qt would ask.
  if (AWindow->property(NoResizing).toBool()) r.Resize = r.ResizeHandles = false;
  return r;
}

void SetRoundedMask(QWidget* AWindow, int AWidth, int AHeight, int ARadius) {
  QPainterPath path;
  path.addRoundedRect(QRectF(0, 0, AWidth, AHeight), ARadius, ARadius);
  // The fill polygon is rounded to whole pixels, so the curve is stepped. The mask covers only the
  // given size; any part of the window beyond it is clipped away.
  AWindow->setMask(QRegion(path.toFillPolygon().toPolygon()));
}

TWindowMover::TWindowMover(QWidget* AHandle, QWidget* AWindow)
    : QObject(AHandle), FHandle(AHandle), FWindow(AWindow) {
  AHandle->installEventFilter(this);
}

bool TWindowMover::Begin(const QPoint& AGlobalPos) {
  if (!FWindow) return false;
  QWindow* handle = FWindow->windowHandle();
  // When the window manager takes the move, FDragging stays false and the filter does nothing.
  if (handle && handle->startSystemMove()) return true;
  // No window manager answered (bare X server, offscreen): drag by hand.
  FDragging = true;
  // Example: window at (100,100), press at (150,110) gives an offset of (50,10). The mouse at
  // (300,200) then moves the window to (250,190).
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
  // Never consumes an event, so the handle still gets its mouse events.
  return QObject::eventFilter(AWatched, AEvent);
}

}  // namespace Platform
