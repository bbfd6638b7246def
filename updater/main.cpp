// vlUpdate: installs a verified release over the installed one and starts the converter again.
#include "platform/Application.h"
#include "platform/FpuControl.h"
#include "platform/HttpClient.h"
#include "updater/MainUnit.h"

#include <QApplication>

int main(int argc, char** argv) {
  Platform::TFpuControlScope fpu;
  Platform::PreferXcbPlatform();
  Platform::HttpGlobalInit();
  QApplication app(argc, argv);
  Platform::FixNumericLocale();
  // The window's closing decides when the program ends (after a run has been rolled back).
  app.setQuitOnLastWindowClosed(false);
  TMainForm MainForm;
  MainForm.show();
  MainForm.activateWindow();
  return app.exec();
}
