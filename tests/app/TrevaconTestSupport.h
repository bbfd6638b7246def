// Support of the converter's window tests: main() with a private home, an offscreen
// QApplication, the program's floating-point word and main-thread loop; a recorder of message
// boxes; waiting while the event loop turns.
#pragma once

#include "app/QtMainLoop.h"
#include "platform/Application.h"
#include "platform/FpuControl.h"
#include "platform/HttpClient.h"
#include "platform/MessageBox.h"
#include "tests/platform/TestSupport.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QThread>
#include <functional>
#include <gtest/gtest.h>
#include <vector>

#define TREVACON_TEST_MAIN                                  \
  int main(int argc, char** argv) {                         \
    TestSupport::IsolateHome();                             \
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))     \
      qputenv("QT_QPA_PLATFORM", "offscreen");              \
    Platform::TFpuControlScope fpu;                         \
    Platform::HttpGlobalInit();                             \
    ::testing::InitGoogleTest(&argc, argv);                 \
    QApplication app(argc, argv);                           \
    app.setQuitOnLastWindowClosed(false);                   \
    Platform::FixNumericLocale();                           \
    TQtMainLoop loop;                                       \
    platform::InstallMainLoop(&loop);                       \
    const int result = RUN_ALL_TESTS();                     \
    platform::InstallMainLoop(nullptr);                     \
    return result;                                          \
  }

namespace TrevaconTest {

// Records every message box instead of showing it, and answers with Answer.
class TBoxRecorder {
public:
  TBoxRecorder() {
    FPrevious = Platform::SetMessageBoxHook([this](const Platform::TMessageBoxCall& ACall) {
      Calls.push_back(ACall);
      return Answer;
    });
  }
  ~TBoxRecorder() { Platform::SetMessageBoxHook(FPrevious); }
  TBoxRecorder(const TBoxRecorder&) = delete;
  TBoxRecorder& operator=(const TBoxRecorder&) = delete;

  bool Saw(const QString& AText) const {
    for (const auto& call : Calls)
      if (call.Text == AText) return true;
    return false;
  }

  std::vector<Platform::TMessageBoxCall> Calls;
  int Answer = Platform::mrOk;

private:
  Platform::TMessageBoxHook FPrevious;
};

// Lets the event loop turn until APredicate holds or AMaxMs have passed.
inline bool WaitFor(const std::function<bool()>& APredicate, int AMaxMs = 20000) {
  QElapsedTimer waited;
  waited.start();
  while (!APredicate()) {
    if (waited.elapsed() > AMaxMs) return false;
    QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    QThread::msleep(2);
  }
  return true;
}

}  // namespace TrevaconTest
