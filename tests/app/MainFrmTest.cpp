// The main window: the job list with real media (add, run to the end, remove), the progress
// cells, the log, the exception handler and the window messages 0x1500, 0x1505 and 0x1506.
#include "app/DMUnit.h"
#include "app/MainFrm.h"
#include "app/MyMessageUnit.h"
#include "app/OptionFrm.h"
#include "common/TestMedia.h"
#include "shared/ImageEx.h"
#include "shared/PublicFunctionUnit.h"
#include "tests/app/MainFrmFixture.h"
#include "tests/app/TrevaconTestSupport.h"
#include "tests/common/MediaFixture.h"

#include <QCheckBox>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPointer>
#include <QTimer>
#include <QTreeWidget>
#include <filesystem>

namespace {

using TrevaconTest::TBoxRecorder;
using TrevaconTest::WaitFor;
namespace fs = std::filesystem;

const QString Complete = TrevaconTest::CompleteText;

// Each test gets a fresh window whose engine runs with two worker threads, plus its own temporary
// folder for the clips it makes; the converted files land in that same folder.
class MainFrmTest : public TrevaconTest::TMainFrmFixture {
protected:
  // CreateWindow also resets AppSettings, so a test may still change settings such as ThreadMode
  // after this, as long as it does so before btnStartClick.
  void SetUp() override { CreateWindow(2); }

  // The path is returned even when the clip could not be made. The failure is only recorded as
  // non-fatal, so the test goes on and fails later on the list or log checks.
  QString Clip(const std::string& AName, double ASeconds = 1.0) {
    const std::string path = Media.File(AName);
    if (!testmedia::MakeClip(path, ASeconds, "160x120:rate=25", "22050:1")) ADD_FAILURE() << "no clip " << AName;
    return QString::fromStdString(path);
  }
  // Add Files with the chosen files and the output-option dialog confirmed with target AKey.
  void AddWithTarget(const QStringList& AFiles, void (TfrmOption::*ATarget)(QObject*) = &TfrmOption::btnConvertMPEGClick) {
    // The fixture's ChooseFiles hook answers the file dialog with Chosen, so these paths become
    // the selection.
    Chosen = AFiles;
    QTimer::singleShot(0, frmMain, [ATarget] {
      ASSERT_NE(frmOption, nullptr);
      (frmOption->*ATarget)(nullptr);
      frmOption->ImageEx1Click(nullptr);
    });
    frmMain->btnAddClick(nullptr);
  }
  QTreeWidget* List() const { return frmMain->lvFiles(); }
  // ARow must be an existing row, because topLevelItem gives null for any other index.
  QString Cell(int ARow, int ACol) const { return List()->topLevelItem(ARow)->text(ACol); }
  // Matches one whole log line exactly, unlike the prefix checks further down.
  bool Logged(const QString& ALine) const { return frmMain->LogLines.contains(ALine); }

  testmedia::TTempDir Media;
};

// The bool parameter becomes AppSettings.ThreadMode for one run.
class MainFrmRunTest : public MainFrmTest, public ::testing::WithParamInterface<bool> {};

TEST_P(MainFrmRunTest, JobsRunToTheEndAndTheBatchIsAnnounced) {
  TESTMEDIA_REQUIRE(testmedia::TNoLibraries);
  AppSettings.ThreadMode = GetParam();  // worker threads, or one job after another on the main thread
  const QString a = Clip("a.mp4"), b = Clip("b.mp4");
  AddWithTarget({a, b});
  // On a wrong row count, the dumped log shows why files were refused.
  ASSERT_EQ(List()->topLevelItemCount(), 2) << frmMain->LogLines.join(u'\n').toStdString();
  EXPECT_EQ(frmMain->LumoAVC->InputFileCount(), 2);
  EXPECT_EQ(Cell(0, 0), "a.mp4");
  // Column 1 holds the source length, so the 1-second clip shows "1sec.". Column 3 holds the
  // output name: the base name with "(new)" and the target's extension.
  EXPECT_EQ(Cell(0, 1), "1sec.");
  EXPECT_EQ(Cell(1, 3), "b(new).mpeg");
  EXPECT_EQ(List()->topLevelItem(0)->checkState(0), Qt::Checked);
  EXPECT_TRUE(Logged("***File loaded."));

  // Records the message boxes shown while it is alive.
  TBoxRecorder boxes;
  frmMain->btnStartClick(nullptr);
  EXPECT_TRUE(frmMain->btnStart()->isHidden());
  // Waits up to 60 s for the announcement. It must be the only box, so a job error box would fail
  // the count below.
  ASSERT_TRUE(WaitFor([&] { return boxes.Saw(Complete); }, 60000)) << frmMain->LogLines.join(u'\n').toStdString();
  EXPECT_EQ(boxes.Calls.size(), 1u);
  EXPECT_EQ(frmMain->Batch().CountedList().size(), 2);
  // StartTag goes back to 0 once the run has ended.
  EXPECT_EQ(frmMain->StartTag(), 0);
  EXPECT_FALSE(frmMain->btnStart()->isHidden());
  EXPECT_TRUE(frmMain->btnPause()->isHidden());
  for (int row = 0; row < 2; ++row) {
    SCOPED_TRACE(row);
    EXPECT_EQ(Cell(row, 4), "100%");  // a finished job shows 100 % whatever its last report said
    EXPECT_TRUE(Cell(row, 6).endsWith("sec."));
    EXPECT_TRUE(Cell(row, 7).endsWith(" MB"));
    EXPECT_FALSE(List()->topLevelItem(row)->icon(0).isNull());
  }
  // The output is written next to its input, under the name from column 3.
  EXPECT_GT(fs::file_size(Media.File("a(new).mpeg")), 0u);
  // The converted file must keep the 1 s source length, within 0.3 s.
  EXPECT_NEAR(testmedia::ProbeDuration(Media.File("b(new).mpeg")), 1.0, 0.3);

  // After a counted run, the next Add Files starts a new list, also when it is cancelled.
  Chosen.clear();
  // An empty Chosen acts as a cancelled dialog, yet the counted run still clears both the rows and
  // the engine's inputs.
  frmMain->btnAddClick(nullptr);
  EXPECT_EQ(List()->topLevelItemCount(), 0);
  EXPECT_EQ(frmMain->LumoAVC->InputFileCount(), 0);
}

// Names the instances "Workers" and "MainThread" after the parameter.
INSTANTIATE_TEST_SUITE_P(ThreadModes, MainFrmRunTest, ::testing::Values(true, false),
                         [](const auto& AInfo) { return AInfo.param ? std::string("Workers") : std::string("MainThread"); });

TEST_F(MainFrmTest, RemoveFilesRenumbersAndBadFilesAreLogged) {
  TESTMEDIA_REQUIRE(testmedia::TNoLibraries);
  const QString bad = QString::fromStdString(Media.File("bad.avi"));
  TestSupport::WriteFile(bad.toStdString(), "not a media file");
  TBoxRecorder boxes;
  // Four files go in but only three become rows, because bad.avi is refused.
  AddWithTarget({Clip("a.mp4", 0.5), bad, Clip("b.mp4", 0.5), Clip("c.mp4", 0.5)});
  ASSERT_EQ(List()->topLevelItemCount(), 3);
  EXPECT_TRUE(std::any_of(frmMain->LogLines.begin(), frmMain->LogLines.end(),
                          [](const QString& l) { return l.startsWith("***File load error: "); }));
  // The refused file is named to the user once the files have been added.
  ASSERT_EQ(boxes.Calls.size(), 1u);
  EXPECT_TRUE(boxes.Calls[0].Text.startsWith("These files could not be opened:\r\n" + bad + ": "));
  // Cleared so that the checks below count only new boxes.
  boxes.Calls.clear();

  // Unchecking Select All also unchecks every row. Remove then acts only on the current item.
  frmMain->CheckBoxSelectAll()->setChecked(false);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(List()->topLevelItem(i)->checkState(0), Qt::Unchecked);
  frmMain->btnRemoveClick(nullptr);  // nothing selected: nothing removed
  EXPECT_EQ(List()->topLevelItemCount(), 3);
  // Removing b.mp4 moves c.mp4 up to row 1. The engine's input 1 must follow it, so rows and jobs
  // stay numbered alike.
  List()->setCurrentItem(List()->topLevelItem(1));
  frmMain->btnRemoveClick(nullptr);
  ASSERT_EQ(List()->topLevelItemCount(), 2);
  EXPECT_EQ(frmMain->LumoAVC->InputFileCount(), 2);
  EXPECT_EQ(Cell(1, 0), "c.mp4");
  EXPECT_EQ(QString::fromStdString(frmMain->LumoAVC->InputInfo(1).FileName), QString::fromStdString(Media.File("c.mp4")));

  frmMain->CheckBoxSelectAll()->setChecked(true);
  frmMain->btnRemoveClick(nullptr);
  EXPECT_EQ(List()->topLevelItemCount(), 0);
  EXPECT_EQ(frmMain->LumoAVC->InputFileCount(), 0);
  EXPECT_TRUE(boxes.Calls.empty());
  // A Remove on an empty list shows an icon-less box.
  frmMain->btnRemoveClick(nullptr);
  ASSERT_EQ(boxes.Calls.size(), 1u);
  EXPECT_EQ(boxes.Calls[0].Text, "You have to add a video file.");
  EXPECT_EQ(boxes.Calls[0].Icon, Platform::TMsgIcon::None);
}

// Remove asked from inside one of the engine's events, on the main thread of a run without worker
// threads: the engine cannot wait there and keeps the running job, so its row stays and the log
// says why, both for Remove All and for the selected row.
TEST_F(MainFrmTest, RemoveTheEngineRefusesKeepsTheRow) {
  TESTMEDIA_REQUIRE(testmedia::TNoLibraries);
  AppSettings.ThreadMode = false;
  AddWithTarget({Clip("a.mp4", 2.0)});
  ASSERT_EQ(List()->topLevelItemCount(), 1) << frmMain->LogLines.join(u'\n').toStdString();
  // Holds the row and job counts seen after each of the two Removes. A value of -1 means that
  // Remove never ran.
  struct TSeen {
    bool Done = false;
    int Rows[2] = {-1, -1};
    int Jobs[2] = {-1, -1};
  } seen;
  frmMain->LumoAVC->SetOnProgress([&](int, int, int, int, float, float, int64_t, int) {
    // Only the first progress event tries the removals; every later event returns at once.
    if (seen.Done) return;
    seen.Done = true;
    frmMain->CheckBoxSelectAll()->setChecked(true);
    frmMain->btnRemoveClick(nullptr);
    seen.Rows[0] = List()->topLevelItemCount();
    seen.Jobs[0] = frmMain->LumoAVC->InputFileCount();
    frmMain->CheckBoxSelectAll()->setChecked(false);
    List()->setCurrentItem(List()->topLevelItem(0));
    frmMain->btnRemoveClick(nullptr);
    seen.Rows[1] = List()->topLevelItemCount();
    seen.Jobs[1] = frmMain->LumoAVC->InputFileCount();
  });
  TBoxRecorder boxes;
  frmMain->btnStartClick(nullptr);
  // Waits both for the handler to have run and for the run to end, which shows Start again.
  ASSERT_TRUE(WaitFor([&] { return seen.Done && !frmMain->btnStart()->isHidden(); }, 60000))
      << frmMain->LogLines.join(u'\n').toStdString();
  // Neither Remove All nor the removal of the selected row took away the running job or its row.
  for (int call = 0; call < 2; ++call) {
    EXPECT_EQ(seen.Jobs[call], 1) << call;
    EXPECT_EQ(seen.Rows[call], 1) << call;
  }
  auto logged = [&](const char* AStart) {
    return std::any_of(frmMain->LogLines.begin(), frmMain->LogLines.end(),
                       [&](const QString& l) { return l.startsWith(QString::fromUtf8(AStart)); });
  };
  EXPECT_TRUE(logged("1 jobs are still running and were not removed"));
  EXPECT_TRUE(logged("Job 0 is still running and was not removed"));
}

TEST_F(MainFrmTest, ProgressCells) {
  TESTMEDIA_REQUIRE(testmedia::TNoLibraries);
  AddWithTarget({Clip("a.mp4", 0.5)});
  ASSERT_EQ(List()->topLevelItemCount(), 1);
  struct {
    int Current, Total, Fps;
    int64_t Size;
    const char *Progress, *Fps_, *Duration, *SizeText;
  } cases[] = {
      {500, 1000, 25, 1048576, "50%", "25", "0sec.", "    1.00 MB"},
      {990, 1000, 0, 0, "100%", "25", "0sec.", "    0.00 MB"},  // 99 counts as 100; FPS 0 keeps the cell
      {1500, 0, 30, 0, "", "30", "1sec.", "    0.00 MB"},      // no total: no percentage
      {30000000, 40000000, 30, int64_t(3) << 30, "75%", "30", "30000sec.", " 3072.00 MB"},
  };
  // The cases share one row and run in order, so a case with FPS 0 shows the FPS left by the case
  // before it. Column 6 is Current/1000 cut down to whole seconds: 1500 gives 1 and 30000000 gives
  // 30000. Column 7 is Size in MiB with two decimals, padded to 8 characters: 3<<30 bytes gives "
  // 3072.00".
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Progress);
    // Row 0 gets the report: FPS, current, byte size and total go in the argument places used by
    // the engine's progress event.
    frmMain->LumoAVCProgress(0, 1, c.Fps, c.Current, 0.f, 0.f, c.Size, c.Total);
    EXPECT_EQ(Cell(0, 4), c.Progress);
    EXPECT_EQ(Cell(0, 5), c.Fps_);
    EXPECT_EQ(Cell(0, 6), c.Duration);
    EXPECT_EQ(Cell(0, 7), c.SizeText);
  }
  EXPECT_TRUE(frmMain->Batch().CountedList().isEmpty());  // progress alone counts no job
}

TEST_F(MainFrmTest, LogLinesAndTheLogFile) {
  // A log line is '#', the job index (-1 for none), '.', the level number, ": " and the text.
  // llInfo shows as 2 and llError as 1.
  frmMain->LumoAVCLog(-1, llInfo, "no job");
  frmMain->LumoAVCLog(3, llError, "broken");
  EXPECT_EQ(frmMain->LogLines, QStringList({"#-1.2: no job", "#3.1: broken"}));
  // Closing writes the collected lines to ConvertLog.log in ProgramFolder, each ending in CRLF,
  // and detaches the engine events.
  EXPECT_TRUE(frmMain->FormCloseQuery());
  EXPECT_FALSE(frmMain->EventsAttached());
  EXPECT_EQ(TestSupport::ReadFile(Program.Path() / "ConvertLog.log"), "#-1.2: no job\r\n#3.1: broken\r\n");

  // A log that cannot be written is reported once, and the window still closes.
  frmMain->ProgramFolder = QString::fromStdString(Program.Folder()) + "missing/";
  TBoxRecorder boxes;
  EXPECT_TRUE(frmMain->FormCloseQuery());
  ASSERT_EQ(boxes.Calls.size(), 1u);
  EXPECT_EQ(boxes.Calls[0].Icon, Platform::TMsgIcon::Error);
  EXPECT_TRUE(boxes.Calls[0].Text.contains("ConvertLog.log"));
}

// Each message gets a trailing period unless it already ends in '.' or '!', so "why?" gains one.
// FFMpegException shows a warning icon, other exceptions an error icon.
TEST_F(MainFrmTest, ExceptionHandlerTexts) {
  struct {
    std::exception_ptr Error;
    const char* Text;
    Platform::TMsgIcon Icon;
  } cases[] = {
      {std::make_exception_ptr(std::runtime_error("disk full")), "disk full.", Platform::TMsgIcon::Error},
      {std::make_exception_ptr(FFMpegException("Must supply at least one output file")),
       "Must supply at least one output file.", Platform::TMsgIcon::Warning},
      {std::make_exception_ptr(std::runtime_error("done!")), "done!", Platform::TMsgIcon::Error},
      {std::make_exception_ptr(std::runtime_error("why?")), "why?.", Platform::TMsgIcon::Error},
  };
  for (const auto& c : cases) {
    // A recorder per case, so each case must show exactly one box.
    TBoxRecorder boxes;
    frmMain->AppException(c.Error);
    ASSERT_EQ(boxes.Calls.size(), 1u);
    EXPECT_EQ(boxes.Calls[0].Text, c.Text);
    EXPECT_EQ(boxes.Calls[0].Icon, c.Icon);
    EXPECT_EQ(boxes.Calls[0].Caption, "Orvelle Video Converter");
  }
}

// Returns the first top-level message box that is visible and not fading out, or null if there is
// none.
TMyMessageBox* ShownNotification() {
  for (QWidget* w : QApplication::topLevelWidgets())
    if (auto* box = qobject_cast<TMyMessageBox*>(w); box && box->isVisible() && !box->Closing()) return box;
  return nullptr;
}

TEST_F(MainFrmTest, WindowMessages) {
  // The "[job 1]" prefix is taken from the text, which leaves the leading space of " done". A
  // notice has no path and hides the output-folder control.
  QCoreApplication::postEvent(frmMain, new TAppMessage(WM_SHOWNOTICE, 0, QStringLiteral("[job 1] done")));
  ASSERT_TRUE(WaitFor([] { return ShownNotification() != nullptr; }));
  // QPointer turns null once the box deletes itself, which is what the waits below check for.
  QPointer<TMyMessageBox> notice = ShownNotification();
  EXPECT_EQ(notice->abActionText()->toPlainText(), " done");
  EXPECT_TRUE(notice->abPathText()->text().isEmpty());
  EXPECT_TRUE(notice->abOutputDirectory()->isHidden());
  // It slides in, then its close fades it out and it goes away.
  ASSERT_TRUE(WaitFor([&] { return notice->SlideFinished(); }));
  // Once it has slid in, the box's bottom edge is above the screen's bottom.
  EXPECT_LT(notice->y() + notice->height(), notice->screen()->geometry().bottom());
  notice->close();
  ASSERT_TRUE(WaitFor([&] { return notice.isNull(); }));

  // A job index that names no row gives empty texts.
  QCoreApplication::postEvent(frmMain, new TAppMessage(WM_FILECONVERTED, 7));
  ASSERT_TRUE(WaitFor([] { return ShownNotification() != nullptr; }));
  QPointer<TMyMessageBox> finished = ShownNotification();
  EXPECT_TRUE(finished->abActionText()->toPlainText().isEmpty());
  // Unlike a notice, a finished box shows the output-folder control even when no row matches.
  EXPECT_FALSE(finished->abOutputDirectory()->isHidden());
  finished->CloseButtonClick(nullptr);
  ASSERT_TRUE(WaitFor([&] { return finished.isNull(); }));

  // 0x1500 ends the message loop (the application's own loop: it leaves no request to end behind).
  QTimer::singleShot(0, frmMain, [] { QCoreApplication::postEvent(frmMain, new TAppMessage(WM_APPTERMINATE, 0)); });
  // If nothing ends the loop within 20 s, the loop exits with 1, so the test fails instead of
  // hanging. A return of 0 means the posted message ended it.
  QTimer guard;
  guard.setSingleShot(true);
  QObject::connect(&guard, &QTimer::timeout, [] { QCoreApplication::exit(1); });
  guard.start(20000);
  EXPECT_EQ(QCoreApplication::exec(), 0);
}

TEST_F(MainFrmTest, FinishedNotificationNamesTheRowsOutput) {
  TESTMEDIA_REQUIRE(testmedia::TNoLibraries);
  AddWithTarget({Clip("a.mp4", 0.5)}, &TfrmOption::btnConvertAVIClick);
  ASSERT_EQ(List()->topLevelItemCount(), 1);
  QCoreApplication::postEvent(frmMain, new TAppMessage(WM_FILECONVERTED, 0));
  ASSERT_TRUE(WaitFor([] { return ShownNotification() != nullptr; }));
  QPointer<TMyMessageBox> box = ShownNotification();
  // The text names the row's output file. The path below is the folder of that output, with a
  // trailing slash.
  EXPECT_EQ(box->abActionText()->toPlainText(), "a(new).avi converted finish.");
  EXPECT_EQ(box->abPathText()->text(), QString::fromStdString(Media.Path().string()) + u'/');
  box->close();
  ASSERT_TRUE(WaitFor([&] { return box.isNull(); }));
}

TEST_F(MainFrmTest, WindowPicturesAreRegistered) {
  // The forms name their pictures in the resources; an unregistered set leaves them blank.
  for (const char* name : {"Image1", "BottomPanel", "btnAdd", "btnStart", "CloseBtn"}) {
    // Looks each picture label up by its object name anywhere under the main window.
    auto* label = frmMain->findChild<QLabel*>(QString::fromLatin1(name));
    ASSERT_NE(label, nullptr) << name;
    EXPECT_FALSE(label->pixmap().isNull()) << name;
  }
}

}  // namespace

TREVACON_TEST_MAIN
