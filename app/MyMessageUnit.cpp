/*
 * Implements a frameless, always-on-top notification that rises from the bottom right of the
 * screen and fades out. On the first programmatic show it is placed just below the bottom edge.
 * The first activation, or a 100 ms fallback timer, starts a 3 ms timer that raises it in 3-pixel
 * steps; when the slide ends, a single-shot 5-second timer closes it. Every close passes through
 * closeEvent, which ignores the event and starts a one-second fade, then hides and deletes the
 * window. FFirstActivate makes the slide start only once, and FClosing makes the fade start only
 * once.
 */
#include "app/MyMessageUnit.h"

#include "platform/FormFont.h"
#include "platform/WindowHelpers.h"
#include "shared/FormBinding.h"
#include "shared/PublicFunctionUnit.h"
#include "ui_MyMessageUnit.h"

#include <QCloseEvent>
#include <QGuiApplication>
#include <QPropertyAnimation>
#include <QScreen>
#include <QShowEvent>

namespace {

// Falls back to the primary screen when the window has none yet, and to a fixed 1024x768 rectangle
// when no screen is known at all.
QRect ScreenArea(const QWidget* AWindow) {
  // The full screen, not its work area, as the notification has always been placed.
  const QScreen* screen = AWindow->screen() ? AWindow->screen() : QGuiApplication::primaryScreen();
  return screen ? screen->geometry() : QRect(0, 0, 1024, 768);
}

}  // namespace

TMyMessageBox::TMyMessageBox(QWidget* AOwner) : QWidget(AOwner), ui(std::make_unique<Ui::TMyMessageBox>()) {
  ui->setupUi(this);
  Platform::SetFormFont(this, "MS Sans Serif");
  setWindowFlags(Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint);
  setFixedSize(407, 128);
  Timer1.setObjectName(QStringLiteral("Timer1"));
  Timer1.setInterval(5000);
  Timer1.setSingleShot(true);
  FSlideTimer.setTimerType(Qt::PreciseTimer);
  FSlideTimer.setInterval(3);
  FActivateFallback.setSingleShot(true);
  FActivateFallback.setInterval(100);
  // A timeout calls close(), so the automatic close takes the same fade path as the close button.
  connect(&Timer1, &QTimer::timeout, this, [this] { Guarded([this] { Timer1Timer(); }); });
  connect(&FSlideTimer, &QTimer::timeout, this, [this] { Guarded([this] { SlideStep(); }); });
  // Without a window manager a window may never be activated; start the slide anyway.
  connect(&FActivateFallback, &QTimer::timeout, this, [this] { Guarded([this] { FormActivate(); }); });
  // Both CloseButton and CloseBtn, whichever the form holds, close the window through the same
  // handler.
  BindEvents<TMyMessageBox>(this, {
      {"CloseButton", TFormEvent::Click, &TMyMessageBox::CloseButtonClick},
      {"CloseBtn", TFormEvent::Click, &TMyMessageBox::CloseButtonClick},
      {"CloseButton", TFormEvent::MouseEnter, &TMyMessageBox::CloseButtonMouseEnter},
      {"CloseButton", TFormEvent::MouseLeave, &TMyMessageBox::CloseButtonMouseLeave},
      {"abPathText", TFormEvent::Click, &TMyMessageBox::abPathTextClick},
  });
  FormCreate();
}

TMyMessageBox::~TMyMessageBox() = default;

QPlainTextEdit* TMyMessageBox::abActionText() const { return ui->abActionText; }
QLabel* TMyMessageBox::abPathText() const { return ui->abPathText; }
QLabel* TMyMessageBox::abOutputDirectory() const { return ui->abOutputDirectory; }

void TMyMessageBox::FormCreate() { FFirstActivate = true; }

void TMyMessageBox::FormShow() {
  const QRect screen = ScreenArea(this);
  // x keeps a 4-pixel margin from the right edge, and y equals the screen's bottom, so the window
  // starts fully off screen.
  move(screen.left() + screen.width() - width() - 4, screen.top() + screen.height());
}

void TMyMessageBox::FormActivate() {
  if (!FFirstActivate) return;
  FFirstActivate = false;
  FActivateFallback.stop();
  FSlideTimer.start();
}

void TMyMessageBox::SlideStep() {
  const QRect screen = ScreenArea(this);
  // Steps continue while y is at or below bottom minus height minus 36. For a screen 768 high and
  // a height of 128, the threshold is 604: y falls 768, 765, … 606, 603, then stops after 55
  // steps.
  if (y() >= screen.top() + screen.height() - height() - 36) {
    move(x(), y() - 3);
    return;
  }
  FSlideTimer.stop();
  FSlideFinished = true;
  // If a close began during the slide, the 5-second timer is not started, so the fade is not
  // interrupted.
  if (!FClosing) Timer1.start();
}

void TMyMessageBox::Timer1Timer() { close(); }

void TMyMessageBox::FormClose() {
  // A second close request, from the button or from Timer1, does not start a second fade.
  if (FClosing) return;
  FClosing = true;
  Timer1.stop();
  // Fade out over one second, then hide; the window is not shown again, so it goes away.
  auto* fade = new QPropertyAnimation(this, "windowOpacity", this);
  fade->setDuration(1000);
  fade->setStartValue(windowOpacity());
  fade->setEndValue(0.0);
  // The window deletes itself afterwards, so any pointer kept to it is left dangling.
  connect(fade, &QPropertyAnimation::finished, this, [this] {
    hide();
    deleteLater();
  });
  fade->start();
}

void TMyMessageBox::CloseButtonClick(QObject*) { close(); }

void TMyMessageBox::CloseButtonMouseEnter(QObject*) {
  LoadButtonImage(ui->CloseButton, QStringLiteral("CloseButton"), QStringLiteral("JPG"));
}

void TMyMessageBox::CloseButtonMouseLeave(QObject*) {
  LoadButtonImage(ui->CloseButton, QStringLiteral("CloseButton1"), QStringLiteral("JPG"));
}

void TMyMessageBox::abPathTextClick(QObject*) {
  const QString path = ui->abPathText->text();
  if (!path.isEmpty()) OpenURL(path);
}

bool TMyMessageBox::event(QEvent* AEvent) {
  if (AEvent->type() == QEvent::WindowActivate) Guarded([this] { FormActivate(); });
  return QWidget::event(AEvent);
}

void TMyMessageBox::showEvent(QShowEvent* AEvent) {
  QWidget::showEvent(AEvent);
  // Shows raised by the system are skipped, so the window is placed and the fallback started only
  // when the code shows it.
  if (AEvent->spontaneous()) return;
  Guarded([this] { FormShow(); });
  activateWindow();
  // The fallback runs only if activation has not already started the slide.
  if (FFirstActivate) FActivateFallback.start();
}

void TMyMessageBox::closeEvent(QCloseEvent* AEvent) {
  // The window hides itself when the fade has run.
  AEvent->ignore();
  Guarded([this] { FormClose(); });
}
