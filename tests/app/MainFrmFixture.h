// The main window of a test: the settings of a plain start, the engine libraries beside the
// program, the data module, and a file dialog that answers with Chosen.
#pragma once

#include "app/DMUnit.h"
#include "app/MainFrm.h"
#include "app/MyMessageUnit.h"
#include "shared/PublicFunctionUnit.h"
#include "tests/app/TrevaconTestSupport.h"
#include "tests/common/TestLibraries.h"

#include <filesystem>

namespace TrevaconTest {

// The announcement of a batch in which every job finished.
inline const QString CompleteText = QStringLiteral(
    "Congratulations! The conversion has been complete.\r\nPlease check your specified output folder for the "
    "converted file(s).");

class TMainFrmFixture : public ::testing::Test {
protected:
  // AThreadCount: the worker threads of a run (ThreadMode on).
  void CreateWindow(int AThreadCount) {
    AppSettings = TMyRegistryInfo{};
    AppSettings.VerNumDLL = true;
    AppSettings.ThreadMode = true;
    AppSettings.ThreadCount = AThreadCount;
    AppSettings.LogLevel = 2;
    AppSettings.ThreadPriority = 3;
    testlibs::LinkLibAV(Program.Path());
    DM = new TDM();
    frmMain = new TfrmMain();
    frmMain->ProgramFolder = QString::fromStdString(Program.Folder());
    frmMain->ChooseFiles = [this] { return Chosen; };
  }
  void TearDown() override {
    delete frmMain;
    delete DM;
    // Notifications fade out and delete themselves.
    WaitFor([] {
      for (QWidget* w : QApplication::topLevelWidgets())
        if (qobject_cast<TMyMessageBox*>(w)) return false;
      return true;
    });
  }

  TestSupport::TTempDir Program;
  QStringList Chosen;
};

}  // namespace TrevaconTest
