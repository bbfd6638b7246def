// main() of the window and Qt tests: a private home first, then an offscreen QApplication.
#pragma once

#include "platform/HttpClient.h"
#include "tests/platform/TestSupport.h"

#include <QApplication>
#include <gtest/gtest.h>

// Builds main for the Qt tests: the home is isolated before anything reads it, the offscreen
// platform is set only when QT_QPA_PLATFORM is unset, Google Test strips its own flags before
// QApplication sees argv, and closing a test's last window doesn't quit the application.
#define ORVELLE_QT_TEST_MAIN                                                \
  int main(int argc, char** argv) {                                         \
    TestSupport::IsolateHome();                                             \
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))                     \
      qputenv("QT_QPA_PLATFORM", "offscreen");                              \
    Platform::HttpGlobalInit();                                             \
    ::testing::InitGoogleTest(&argc, argv);                                 \
    QApplication app(argc, argv);                                           \
    app.setQuitOnLastWindowClosed(false);                                   \
    return RUN_ALL_TESTS();                                                 \
  }
