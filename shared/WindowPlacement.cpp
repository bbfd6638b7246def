/*
 * Places a window so that its centre sits on the centre of a screen or of its owner, and forces a
 * paint before the caller keeps the event loop busy.
 */
#include "shared/WindowPlacement.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QScreen>
#include <QWidget>
#include <QWindow>

void CentreOnScreen(QWidget* AWindow) {
  // Falls back to the primary screen; with no screen at all, the window stays where it is.
  const QScreen* screen = AWindow->screen() ? AWindow->screen() : QGuiApplication::primaryScreen();
  if (!screen) return;
  const QRect area = screen->geometry();
  AWindow->move(area.center() - QPoint(AWindow->width() / 2, AWindow->height() / 2));
}

void CentreOn(QWidget* AWindow, const QWidget* AOwner) {
  if (!AOwner || !AOwner->isVisible()) {
    CentreOnScreen(AWindow);
    return;
  }
  const QRect owner = AOwner->frameGeometry();
  AWindow->move(owner.center() - QPoint(AWindow->width() / 2, AWindow->height() / 2));
}

void PaintNow(QWidget* AWindow) {
  QElapsedTimer waited;
  waited.start();
  // Waits at most 500 ms for exposure, handling events in slices of up to 20 ms without user
  // input, so no click is acted on here.
  while (waited.elapsed() < 500 && (!AWindow->windowHandle() || !AWindow->windowHandle()->isExposed()))
    QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents, 20);
  // repaint paints at once rather than scheduling a paint.
  AWindow->repaint();
  QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
}
