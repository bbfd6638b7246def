// Placing and painting the windows of both programs: centring on the screen or on an owner, and
// painting a window at once while the main thread is about to be busy.
#pragma once

class QWidget;

void CentreOnScreen(QWidget* AWindow);
void CentreOn(QWidget* AWindow, const QWidget* AOwner);
// Handles events until the window is on screen (for a short while at most), then repaints it.
void PaintNow(QWidget* AWindow);
