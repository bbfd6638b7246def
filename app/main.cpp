// Trevacon, the converter program: single instance, settings, splash and update check, then the
// main window and the message loop.
#include "app/ConverterPictures.h"
#include "app/DMUnit.h"
#include "app/Leftovers.h"
#include "app/MainFrm.h"
#include "app/MyMessageUnit.h"
#include "app/QtMainLoop.h"
#include "app/StartUnit.h"
#include "platform/Application.h"
#include "platform/FpuControl.h"
#include "platform/HttpClient.h"
#include "platform/MessageBox.h"
#include "platform/SingleInstance.h"
#include "shared/FormBinding.h"
#include "shared/PublicFunctionUnit.h"

#include <QApplication>
#include <QThread>
#include <memory>

namespace {

// The last line of defence: nothing thrown by a handler crosses Qt's event loop.
class TTrevaconApplication : public QApplication {
public:
  using QApplication::QApplication;
  bool notify(QObject* AReceiver, QEvent* AEvent) override {
    try {
      return QApplication::notify(AReceiver, AEvent);
    } catch (...) {
      HandleApplicationException(std::current_exception());
      return false;
    }
  }
};

void DeleteNotifications() {
  for (QWidget* window : QApplication::topLevelWidgets())
    if (qobject_cast<TMyMessageBox*>(window)) delete window;
}

}  // namespace

int main(int argc, char** argv) {
  Platform::TFpuControlScope fpu;
  // Keyed to the settings folder, not to the session: a start from another session with the same
  // home would otherwise tidy away the hidden files that this instance's jobs are writing.
  Platform::TNamedMutex instance(ConverterLockName, SettingsFolder());
  // Another instance that is still closing (its window gone, its jobs ending) is waited for; one
  // that runs on keeps the program to itself.
  constexpr int ClosingWaitMs = 10000;
  if (!instance.TryAcquire() && !(instance.HolderClosing() && instance.AcquireWithin(ClosingWaitMs))) return 0;

  Platform::PreferXcbPlatform();
  TTrevaconApplication app(argc, argv);
  Platform::FixNumericLocale();
  InitConverterPictures();
  Platform::HttpGlobalInit();
  app.setQuitOnLastWindowClosed(false);
  app.setApplicationName(QStringLiteral("Orvelle Video Converter"));
  QApplication::setWindowIcon(QIcon(QStringLiteral(":/trevacon/rowicon0")));

  TQtMainLoop mainLoop;
  platform::InstallMainLoop(&mainLoop);

  try {
    LoadSettings();
  } catch (...) {
    HandleApplicationException(std::current_exception());
    platform::InstallMainLoop(nullptr);
    return 1;
  }

  auto splash = std::make_unique<TStartForm>();
  splash->ShowAndPaint();
  DM = new TDM();
  if (!AppSettings.CheckUpdate) QThread::msleep(2000);
  splash.reset();

  frmMain = new TfrmMain();
  UseReplacementRecord(*frmMain->LumoAVC);
  QObject::connect(frmMain, &TfrmMain::Closed, &app, [&instance] {
    instance.MarkClosing();
    Platform::RequestApplicationExit();
  });
  frmMain->show();
  // An accepted update asked the program to end; a request handled before the loop ran is lost.
  if (DM->ExitRequested()) Platform::RequestApplicationExit();

  const int result = app.exec();

  delete frmMain;  // its converter stops and waits for the jobs still running
  delete DM;
  DeleteNotifications();
  platform::InstallMainLoop(nullptr);
  return result;
}
