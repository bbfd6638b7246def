// The main window driven as a user drives it, with real media: files added while a batch runs,
// Stop, the same files added again, outputs whose names already hold files, jobs that fail and
// why, files that cannot be opened, rows removed during a run (finished, running, waiting, all;
// running or paused), closing during a run, and the log file that closing writes.
#include "app/DMUnit.h"
#include "app/MainFrm.h"
#include "app/MyMessageUnit.h"
#include "app/OptionFrm.h"
#include "common/MediaFixture.h"
#include "shared/ImageEx.h"
#include "shared/PublicFunctionUnit.h"
#include "tests/app/MainFrmFixture.h"
#include "tests/app/TrevaconTestSupport.h"
#include "tests/common/JobHooks.h"

#include <QCheckBox>
#include <QFileInfo>
#include <QThread>
#include <QTimer>
#include <QTreeWidget>
#include <algorithm>
#include <filesystem>
#include <map>
#include <set>

namespace {

using TrevaconTest::TBoxRecorder;
using TrevaconTest::WaitFor;
namespace fs = std::filesystem;

const QString Complete = TrevaconTest::CompleteText;

enum { colInput, colTotalTime, colFileSize, colOutput, colProgress, colFPS, colDurationTime, colOutSize };

// The clips, made once for the whole program: sizes as users' files have them.
struct TBatchMedia {
  testmedia::TTempDir Dir;
  bool Ok = false;
  TBatchMedia() {
    Ok = testmedia::MakeClip(Dir.File("a.mp4"), 1, "640x360:rate=25", "48000:2") &&
         // Long and large enough to be still converting a moment after it has been given its turn.
         testmedia::MakeClip(Dir.File("b.mkv"), 4, "1920x1080:rate=25", "48000:6", "-c:v libx264 -preset ultrafast") &&
         testmedia::MakeClip(Dir.File("c.mov"), 1, "352x200:rate=30", "44100:1") &&
         testmedia::MakeClip(Dir.File("d.mp4"), 1, "320x240:rate=25", "22050:1") &&
         // What an earlier conversion left under an output's name: longer than any clip here
         // converts to, so that its figures are told apart from a conversion's.
         testmedia::MakeClip(Dir.File("earlier.avi"), 6, "320x240:rate=25", "44100:2") &&
         // Its sound stops a third of the way in, as a recording's may.
         testmedia::MakeMedia(Dir.File("short-sound.mkv"),
                              "-f lavfi -i testsrc=size=640x360:rate=25:duration=12 "
                              "-f lavfi -i sine=frequency=440:sample_rate=48000:duration=4 -ac 2 "
                              "-c:v libx264 -preset ultrafast");
  }
};

// The window binds the libraries itself.
class MainFrmBatchTest
    : public testmedia::TMediaFixture<TBatchMedia, testmedia::TNoLibraries, TrevaconTest::TMainFrmFixture> {
protected:
  void SetUpWithMedia() override { CreateWindow(1); }

  // A copy of clip AName (under the name AAs) in this test's own folder, where the outputs go too.
  QString Input(const std::string& AName, const std::string& AAs = {}) {
    const fs::path target = Work.Path() / (AAs.empty() ? AName : AAs);
    if (!fs::exists(target)) fs::copy_file(Media().Dir.Path() / AName, target);
    return QString::fromStdString(target.string());
  }
  std::string Out(const std::string& AName) const { return Work.File(AName); }

  // Add Files with AFiles and the output-option dialog confirmed with target ATarget.
  void Add(const QStringList& AFiles, bool AOverwrite,
           void (TfrmOption::*ATarget)(QObject*) = &TfrmOption::btnConvertAVIClick) {
    Chosen = AFiles;
    QTimer::singleShot(0, frmMain, [ATarget, AOverwrite] {
      ASSERT_NE(frmOption, nullptr);
      (frmOption->*ATarget)(nullptr);
      qobject_cast<QCheckBox*>(frmOption->Control(QStringLiteral("chkOverwrite")))->setChecked(AOverwrite);
      frmOption->ImageEx1Click(nullptr);
    });
    frmMain->btnAddClick(nullptr);
  }
  QTreeWidget* List() const { return frmMain->lvFiles(); }
  int Rows() const { return List()->topLevelItemCount(); }
  QString Cell(int ARow, int ACol) const { return List()->topLevelItem(ARow)->text(ACol); }
  bool RowsShow(int AFrom, int ATo, const QString& AText) const {
    for (int row = AFrom; row <= ATo; ++row)
      if (Cell(row, colProgress) != AText) return false;
    return true;
  }
  std::string Log() const { return frmMain->LogLines.join(u'\n').toStdString(); }
  // No job of the converter is running.
  bool NoJobRuns() const {
    for (int i = 0; i < frmMain->LumoAVC->InputFileCount(); ++i)
      if (frmMain->LumoAVC->JobState(i).Running) return false;
    return true;
  }
  // Every row's end has reached the window (or the row never had a turn), and nothing runs.
  bool EveryEndSeen() const {
    for (int row = 0; row < Rows(); ++row)
      if (!frmMain->Batch().Ended(frmMain->Batch().KeyOfRow(row))) return false;
    return NoJobRuns();
  }
  // The window has come to rest: Start shows, Pause does not, and nothing runs.
  bool AtRest() const { return !frmMain->btnStart()->isHidden() && frmMain->btnPause()->isHidden() && NoJobRuns(); }
  // Removes row ARow through Remove Files, as the user does: the row selected, select-all off.
  void RemoveRow(int ARow) {
    frmMain->CheckBoxSelectAll()->setChecked(false);
    List()->setCurrentItem(List()->topLevelItem(ARow));
    frmMain->btnRemoveClick(nullptr);
  }
  // The row of input AName in the job list or in the finished list; null when it is in neither.
  QTreeWidgetItem* RowOf(const QString& AName) const {
    for (QTreeWidget* list : {List(), frmMain->lvFinish()})
      for (int i = 0; i < list->topLevelItemCount(); ++i)
        if (list->topLevelItem(i)->text(colInput) == AName) return list->topLevelItem(i);
    return nullptr;
  }

  // Every file of the work folder with its contents.
  std::map<std::string, std::string> Snapshot() const {
    std::map<std::string, std::string> files;
    for (const auto& entry : fs::directory_iterator(Work.Path()))
      files[entry.path().filename().string()] = TestSupport::ReadFile(entry.path());
    return files;
  }

  testmedia::TTempDir Work;
};

TEST_F(MainFrmBatchTest, AddDuringARunStopAndAddAgainLoseNothing) {
  // The user's own files under two of the names the first batch will replace.
  TestSupport::WriteFile(Out("b(new).avi"), "the user's b");
  TestSupport::WriteFile(Out("c(new).avi"), "the user's c");
  const QString a = Input("a.mp4"), b = Input("b.mkv"), c = Input("c.mov"), d = Input("d.mp4");
  const auto before = Snapshot();
  TBoxRecorder boxes;

  Add({a, b, c}, true);
  ASSERT_EQ(Rows(), 3) << Log();
  EXPECT_EQ(Cell(0, colOutput), "a(new).avi");
  EXPECT_EQ(Cell(1, colOutput), "b(new).avi (replaces)");
  EXPECT_EQ(Cell(2, colOutput), "c(new).avi (replaces)");
  EXPECT_EQ(TestSupport::ReadFile(Out("b(new).avi")), "the user's b");

  // Start, and hold the first job at its first packet, so that it is surely running.
  frmMain->btnStartClick(nullptr);
  frmMain->btnPauseClick(nullptr);

  Add({d}, true);
  ASSERT_EQ(Rows(), 4) << "Add during a run appends and keeps every row";
  EXPECT_EQ(Cell(0, colInput), "a.mp4");
  EXPECT_EQ(Cell(3, colInput), "d.mp4");
  EXPECT_EQ(frmMain->LumoAVC->InputFileCount(), 4);
  EXPECT_TRUE(frmMain->LumoAVC->JobState(0).Running);
  for (int row = 0; row < 4; ++row) EXPECT_FALSE(frmMain->LumoAVC->JobState(row).StopRequested) << row;
  EXPECT_TRUE(boxes.Calls.empty());

  frmMain->btnStartClick(nullptr);  // resumes
  // Stopped once the first file has converted: its 100 % comes just before its end, and a Stop
  // that comes while it still closes its output stops it.
  ASSERT_TRUE(WaitFor([&] { return frmMain->Batch().Counted(frmMain->Batch().KeyOfRow(0)); }, 60000)) << Log();
  frmMain->btnStopClick(nullptr);
  ASSERT_TRUE(WaitFor([&] { return RowsShow(1, 3, "Stopped"); }, 20000))
      << Cell(1, colProgress).toStdString() << " " << Cell(2, colProgress).toStdString() << "\n" << Log();
  ASSERT_TRUE(WaitFor([&] { return EveryEndSeen(); }, 20000)) << Log();
  EXPECT_EQ(Cell(0, colProgress), "100%");
  EXPECT_TRUE(boxes.Calls.empty()) << "a stopped batch is not announced";
  EXPECT_FALSE(frmMain->btnStart()->isHidden());
  EXPECT_EQ(frmMain->StartTag(), 0);
  EXPECT_NEAR(testmedia::ProbeDuration(Out("a(new).avi")), 1.0, 0.3);
  // The stopped job and the jobs that never ran left the user's files as they were.
  EXPECT_EQ(TestSupport::ReadFile(Out("b(new).avi")), "the user's b");
  EXPECT_EQ(TestSupport::ReadFile(Out("c(new).avi")), "the user's c");
  const std::string firstOutput = TestSupport::ReadFile(Out("a(new).avi"));

  // Add again: the stopped batch gives way to a new list; existing names are kept this time.
  Add({a, b, c}, false);
  ASSERT_EQ(Rows(), 3) << Log();
  EXPECT_EQ(frmMain->LumoAVC->InputFileCount(), 3);
  EXPECT_EQ(frmMain->lvFinish()->topLevelItemCount(), 0);
  for (int row = 0; row < 3; ++row) EXPECT_FALSE(Cell(row, colOutput).contains("(replaces)")) << row;
  EXPECT_FALSE(fs::exists(Out("d(new).avi"))) << "the never-run job's empty output goes with it";

  frmMain->btnStartClick(nullptr);
  ASSERT_TRUE(WaitFor([&] { return boxes.Saw(Complete); }, 120000)) << Log();
  EXPECT_EQ(boxes.Calls.size(), 1u);
  EXPECT_TRUE(RowsShow(0, 2, "100%"));

  // Every output, and nothing else changed: the inputs, the first run's output, the user's files.
  const struct {
    const char* Name;
    double Seconds;
  } outputs[] = {{"a(new1).avi", 1.0}, {"b(new1).avi", 4.0}, {"c(new1).avi", 1.0}};
  for (const auto& o : outputs) {
    SCOPED_TRACE(o.Name);
    ASSERT_TRUE(fs::exists(Out(o.Name)));
    EXPECT_GT(fs::file_size(Out(o.Name)), 10000u);
    EXPECT_NEAR(testmedia::ProbeDuration(Out(o.Name)), o.Seconds, 0.3);
  }
  const auto after = Snapshot();
  for (const auto& [name, contents] : before) {
    ASSERT_TRUE(after.count(name)) << name;
    EXPECT_TRUE(after.at(name) == contents) << name << " changed";
  }
  EXPECT_TRUE(after.at("a(new).avi") == firstOutput);
  std::set<std::string> names;
  for (const auto& [name, contents] : after) names.insert(name);
  EXPECT_EQ(names, (std::set<std::string>{"a.mp4", "b.mkv", "c.mov", "d.mp4", "a(new).avi", "b(new).avi", "c(new).avi",
                                          "a(new1).avi", "b(new1).avi", "c(new1).avi"}));
}

// Four files, one or two worker threads; the run is held while a fifth is added, as the user adds
// one while the batch converts. The converter's run has no turn for it, and the window goes on
// with it once the others have ended: every file converts without another click, and the batch
// is announced once, after the last. The next batch, with a file added during it too, is
// announced as well.
class MainFrmAddDuringRunTest : public MainFrmBatchTest, public ::testing::WithParamInterface<int> {
protected:
  // Starts a run over what is listed, adds AAdded while it is held, lets it go on.
  void RunAndAddDuringIt(const QStringList& AAdded) {
    const int listed = Rows();
    frmMain->btnStartClick(nullptr);
    frmMain->btnPauseClick(nullptr);
    Add(AAdded, false);
    ASSERT_EQ(Rows(), listed + AAdded.size()) << Log();
    frmMain->btnStartClick(nullptr);  // resumes
  }
  // Input AName's row shows 100 % and its output has the input's length.
  void ExpectConverted(const QString& APath, double ASeconds) {
    const QFileInfo input(APath);
    SCOPED_TRACE(input.fileName().toStdString());
    const QTreeWidgetItem* row = RowOf(input.fileName());
    ASSERT_NE(row, nullptr);
    EXPECT_EQ(row->text(colProgress), "100%");
    const std::string output = Out(input.completeBaseName().toStdString() + "(new).avi");
    ASSERT_TRUE(fs::exists(output));
    EXPECT_NEAR(testmedia::ProbeDuration(output), ASeconds, 0.3);
  }
  // Lets every event that is due be handled, so that a second announcement would have come.
  void SettleAndExpectOneBoxMore(size_t ABoxes) {
    ASSERT_TRUE(WaitFor([&] { return AtRest(); }, 20000));
    for (int i = 0; i < 20; ++i) QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    EXPECT_EQ(Boxes.Calls.size(), ABoxes);
  }
  TBoxRecorder Boxes;
};

TEST_P(MainFrmAddDuringRunTest, EveryFileConvertsInThatRunAndTheBatchIsAnnouncedOnceAfterTheLast) {
  AppSettings.ThreadCount = GetParam();
  const QString a = Input("a.mp4"), b = Input("b.mkv"), c = Input("b.mkv", "c.mkv"), d = Input("d.mp4");
  const QString e = Input("c.mov", "e.mov");
  Add({a, b, c, d}, false);
  ASSERT_EQ(Rows(), 4) << Log();
  RunAndAddDuringIt({e});
  EXPECT_TRUE(Boxes.Calls.empty());

  ASSERT_TRUE(WaitFor([&] { return !Boxes.Calls.empty(); }, 180000)) << Log();
  EXPECT_EQ(Boxes.Calls[0].Text, Complete);
  // Announced once every listed file has ended: the one added during the run too.
  for (const auto& [path, seconds] : {std::pair{a, 1.0}, {b, 4.0}, {c, 4.0}, {d, 1.0}, {e, 1.0}})
    ExpectConverted(path, seconds);
  SettleAndExpectOneBoxMore(1);
  EXPECT_EQ(frmMain->StartTag(), 0);

  // The next batch: the list starts anew, and a file added during its run converts in it too.
  const QString f = Input("d.mp4", "f.mp4"), g = Input("c.mov", "g.mov"), h = Input("a.mp4", "h.mp4");
  Add({f, g}, false);
  ASSERT_EQ(Rows(), 2) << Log();
  RunAndAddDuringIt({h});
  ASSERT_TRUE(WaitFor([&] { return Boxes.Calls.size() == 2; }, 120000)) << Log();
  EXPECT_EQ(Boxes.Calls[1].Text, Complete);
  for (const QString& path : {f, g, h}) ExpectConverted(path, 1.0);
  SettleAndExpectOneBoxMore(2);
}

INSTANTIATE_TEST_SUITE_P(Threads, MainFrmAddDuringRunTest, ::testing::Values(1, 2),
                         [](const auto& AInfo) { return AInfo.param == 1 ? std::string("OneThread") : std::string("TwoThreads"); });

// Remove takes the selected row and leaves no row selected: a second click (or a double click)
// removes nothing the user did not choose.
class MainFrmRemoveSelectionTest : public MainFrmBatchTest, public ::testing::WithParamInterface<int> {};

TEST_P(MainFrmRemoveSelectionTest, RemoveTwiceTakesOnlyTheSelectedRow) {
  const QStringList files{Input("a.mp4"), Input("c.mov"), Input("d.mp4")};
  Add(files, false);
  ASSERT_EQ(Rows(), 3) << Log();
  const int chosen = GetParam();
  const QString gone = Cell(chosen, colInput);
  TBoxRecorder boxes;
  RemoveRow(chosen);
  EXPECT_TRUE(List()->selectedItems().isEmpty());
  frmMain->btnRemoveClick(nullptr);
  ASSERT_EQ(Rows(), 2);
  for (int row = 0; row < Rows(); ++row) EXPECT_NE(Cell(row, colInput), gone) << row;
  for (const QString& path : files) {
    const QString name = QFileInfo(path).fileName();
    EXPECT_EQ(RowOf(name) != nullptr, name != gone) << name.toStdString();
  }
  EXPECT_EQ(frmMain->LumoAVC->InputFileCount(), 2);
  EXPECT_TRUE(boxes.Calls.empty());
}

std::string SelectedRowName(const ::testing::TestParamInfo<int>& AInfo) {
  static const char* const names[] = {"First", "Middle", "Last"};
  return names[AInfo.param];
}

INSTANTIATE_TEST_SUITE_P(Rows, MainFrmRemoveSelectionTest, ::testing::Values(0, 1, 2), SelectedRowName);

class MainFrmFailureTest : public MainFrmBatchTest, public ::testing::WithParamInterface<bool> {};

TEST_P(MainFrmFailureTest, AFailedJobShowsInItsRowAndTheBatchIsAnnouncedWithTheCount) {
  AppSettings.ThreadMode = GetParam();
  TBoxRecorder boxes;
  Add({Input("a.mp4"), Input("c.mov"), Input("d.mp4")}, false, &TfrmOption::btnConvertMPEGClick);
  ASSERT_EQ(Rows(), 3) << Log();
  // The second job's encoder gives up as it starts.
  const std::string reason = "Error while opening encoder for output stream #0.0";
  jobhooks::FailRunWith(*frmMain->LumoAVC, 1, reason);
  frmMain->btnStartClick(nullptr);
  const QString failed = QStringLiteral("The conversion has ended: 1 of 3 file(s) failed.\r\n"
                                        "Point at a row marked \"Failed\" to see why.");
  ASSERT_TRUE(WaitFor([&] { return boxes.Saw(failed); }, 60000)) << Log();
  EXPECT_EQ(Cell(0, colProgress), "100%");
  EXPECT_EQ(Cell(1, colProgress), "Failed");
  EXPECT_EQ(Cell(2, colProgress), "100%");
  const QString tip = List()->topLevelItem(1)->toolTip(colProgress);
  if (GetParam()) {
    EXPECT_EQ(tip.toStdString(), reason);
  } else {
    // On the main thread the job's exception reaches the exception handler's message box.
    EXPECT_TRUE(boxes.Saw(QString::fromStdString(reason) + u'.'));
    EXPECT_FALSE(tip.isEmpty());
  }
  EXPECT_FALSE(fs::exists(Out("c(new).mpeg")));
  EXPECT_GT(fs::file_size(Out("a(new).mpeg")), 0u);
  EXPECT_FALSE(frmMain->btnStart()->isHidden());
  EXPECT_EQ(frmMain->StartTag(), 0);
}

INSTANTIATE_TEST_SUITE_P(ThreadModes, MainFrmFailureTest, ::testing::Values(true, false),
                         [](const auto& AInfo) { return AInfo.param ? std::string("Workers") : std::string("MainThread"); });

TEST_F(MainFrmBatchTest, ATruncatedInputSaysWhyInTheEnginesOwnWords) {
  // The header declares four seconds; the data stops well before.
  const std::string cut = Out("cut.mkv");
  const std::string whole = Input("b.mkv").toStdString();
  ASSERT_TRUE(testmedia::CopyHead(whole, cut, fs::file_size(whole) * 2 / 5));
  TBoxRecorder boxes;
  Add({QString::fromStdString(cut)}, false);
  ASSERT_EQ(Rows(), 1) << Log();
  frmMain->btnStartClick(nullptr);
  const QString failed = QStringLiteral("The conversion has ended: 1 of 1 file(s) failed.\r\n"
                                        "Point at a row marked \"Failed\" to see why.");
  ASSERT_TRUE(WaitFor([&] { return boxes.Saw(failed); }, 60000)) << Log();
  EXPECT_EQ(Cell(0, colProgress), "Failed");
  const std::string tip = List()->topLevelItem(0)->toolTip(colProgress).toStdString();
  EXPECT_TRUE(tip.starts_with("Input file #0 ended early: its data stops at ")) << tip << "\n" << Log();
  EXPECT_TRUE(tip.ends_with(" s its header declares")) << tip;
  EXPECT_EQ(tip.find('@'), std::string::npos) << tip;
  EXPECT_EQ(List()->topLevelItem(0)->toolTip(colInput).toStdString(), tip) << "every cell of the row says it";
}

// The converted file cannot take the name of the file it replaces: the row fails and says why,
// and what stands under the name stays as it was.
TEST_F(MainFrmBatchTest, AReplacementThatCannotTakeItsNameFailsInItsRow) {
  const struct {
    const char* Name;
    bool MakeAFolder;  // else the hidden file goes
    const char* Reason;
  } cases[] = {
      {"hidden file removed", false, "' is gone: No such file or directory"},
      {"output name made a folder", true, "with the converted file: Is a directory"},
  };
  const QString input = Input("a.mp4");
  const std::string kept = Out("a(new).avi");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    fs::remove_all(kept);
    TestSupport::WriteFile(kept, "the user's a");
    const auto before = Snapshot();
    TBoxRecorder boxes;
    Add({input}, true);
    ASSERT_EQ(Rows(), 1) << Log();
    ASSERT_EQ(Cell(0, colOutput), "a(new).avi (replaces)");
    std::string hidden;
    for (const auto& [name, contents] : Snapshot())
      if (!before.count(name)) hidden = Out(name);
    ASSERT_FALSE(hidden.empty());
    // Held while it converts.
    frmMain->btnStartClick(nullptr);
    frmMain->btnPauseClick(nullptr);
    ASSERT_TRUE(frmMain->LumoAVC->JobState(0).Running);
    if (c.MakeAFolder) {
      fs::remove(kept);
      fs::create_directory(kept);
      TestSupport::WriteFile(kept + "/inside", "the user's a");
    } else {
      fs::remove(hidden);
    }
    frmMain->btnStartClick(nullptr);  // resumes
    const QString failed = QStringLiteral("The conversion has ended: 1 of 1 file(s) failed.\r\n"
                                          "Point at a row marked \"Failed\" to see why.");
    ASSERT_TRUE(WaitFor([&] { return boxes.Saw(failed); }, 60000)) << Log();
    EXPECT_EQ(boxes.Calls.size(), 1u);
    EXPECT_FALSE(boxes.Saw(Complete));
    EXPECT_EQ(Cell(0, colProgress), "Failed");
    const std::string tip = List()->topLevelItem(0)->toolTip(colProgress).toStdString();
    EXPECT_TRUE(tip.starts_with("Could not replace '" + kept + "'")) << tip << "\n" << Log();
    EXPECT_NE(tip.find(c.Reason), std::string::npos) << tip;
    // The row shows what stands under the name: the user's text, no media, or a folder.
    EXPECT_EQ(Cell(0, colDurationTime).toStdString(), "");
    EXPECT_EQ(Cell(0, colOutSize).toStdString(),
              c.MakeAFolder ? std::string() : TfrmMain::SizeText(int64_t(fs::file_size(kept))).toStdString());
    if (c.MakeAFolder) {
      EXPECT_EQ(TestSupport::ReadFile(kept + "/inside"), "the user's a");
      EXPECT_NE(tip.find("the converted file is kept as '" + hidden + "'"), std::string::npos) << tip;
      EXPECT_NEAR(testmedia::ProbeDuration(hidden), 1.0, 0.3);
      fs::remove(hidden);
    } else {
      EXPECT_EQ(Snapshot(), before) << "the user's file as it was, and nothing left beside it";
    }
    frmMain->CheckBoxSelectAll()->setChecked(true);
    frmMain->btnRemoveClick(nullptr);
  }
}

// A run stopped at once, just after its first file, or in the middle of a file: an output that
// got no media is removed, so its name stays free for the next Add; one that did plays.
enum class TStopMoment { AtOnce, AfterTheFirstFile, MidFile };

std::string StopMomentName(TStopMoment AMoment) {
  static const char* const names[] = {"AtOnce", "AfterTheFirstFile", "MidFile"};
  return names[static_cast<int>(AMoment)];
}

void PrintTo(TStopMoment AMoment, std::ostream* AOut) { *AOut << StopMomentName(AMoment); }

class MainFrmStopTest : public MainFrmBatchTest, public ::testing::WithParamInterface<TStopMoment> {};

TEST_P(MainFrmStopTest, NoFileWithoutMediaIsLeft) {
  const TStopMoment moment = GetParam();
  TBoxRecorder boxes;
  const QStringList files{Input("a.mp4"), Input("b.mkv")};
  Add(files, false, &TfrmOption::btnConvertMP4Click);
  ASSERT_EQ(Rows(), 2) << Log();
  frmMain->btnStartClick(nullptr);
  const int stopped = moment == TStopMoment::AtOnce ? 0 : 1;  // the row that was converting
  if (moment == TStopMoment::AfterTheFirstFile) {
    ASSERT_TRUE(WaitFor([&] { return frmMain->Batch().Ended(frmMain->Batch().KeyOfRow(0)); }, 60000)) << Log();
  } else if (moment == TStopMoment::MidFile) {
    // Its first report: pictures have reached the encoder, which may not have given any yet.
    ASSERT_TRUE(WaitFor([&] { return !Cell(1, colProgress).isEmpty(); }, 120000)) << Log();
    ASSERT_NE(Cell(1, colProgress), "100%");
  }
  frmMain->btnStopClick(nullptr);
  ASSERT_TRUE(WaitFor([&] { return EveryEndSeen(); }, 60000)) << Log();
  EXPECT_TRUE(boxes.Calls.empty());
  EXPECT_EQ(Cell(stopped, colProgress), "Stopped");
  if (moment != TStopMoment::AtOnce) {
    EXPECT_EQ(Cell(0, colProgress), "100%");
  }

  const std::string output = Out(QFileInfo(files[stopped]).completeBaseName().toStdString() + "(new).mp4");
  if (moment == TStopMoment::MidFile) {
    ASSERT_TRUE(fs::exists(output));
  }
  if (fs::exists(output)) {
    // Whatever is left shows its pictures with their sound and decodes without an error.
    const testmedia::TProbeView view = testmedia::ProbeView(output, "codec_type,nb_read_packets", "", true);
    EXPECT_GT(testmedia::TProbeView::Number(view.Stream("video", "nb_read_packets")), 0);
    EXPECT_GT(testmedia::TProbeView::Number(view.Stream("audio", "nb_read_packets")), 0);
    std::string errors;
    testmedia::Run("ffmpeg -v error -i " + testmedia::Quote(output) + " -f null - 2>&1", &errors);
    EXPECT_EQ(errors, "");
  } else {
    // The name is free again.
    Add({files[stopped]}, false, &TfrmOption::btnConvertMP4Click);
    EXPECT_EQ(Cell(Rows() - 1, colOutput).toStdString(), fs::path(output).filename().string());
  }
}

INSTANTIATE_TEST_SUITE_P(Moments, MainFrmStopTest,
                         ::testing::Values(TStopMoment::AtOnce, TStopMoment::AfterTheFirstFile, TStopMoment::MidFile),
                         [](const auto& AInfo) { return StopMomentName(AInfo.param); });

// A failed row shows how long its output is, as a finished row does: the length of its longest
// stream, not the converted time of the stream that came least far. The input's sound stops at
// 4 s and its data at about 8 s of the 12 s its header declares. AVI is not among the targets:
// FFmpeg reads an MPEG-4 AVI two frames longer than the pictures written into it (Debian's ffmpeg
// writes the same), which may cross a whole second.
struct TFailedLengthCase {
  const char* Name;
  void (TfrmOption::*Target)(QObject*);
  const char* Suffix;
};

void PrintTo(const TFailedLengthCase& ACase, std::ostream* AOut) { *AOut << ACase.Name; }

class MainFrmFailedLengthTest : public MainFrmBatchTest, public ::testing::WithParamInterface<TFailedLengthCase> {};

TEST_P(MainFrmFailedLengthTest, AFailedRowShowsTheLengthItsOutputHolds) {
  const std::string cut = Out("cut.mkv");
  const std::string whole = Input("short-sound.mkv").toStdString();
  ASSERT_TRUE(testmedia::CopyHead(whole, cut, fs::file_size(whole) * 2 / 3));
  TBoxRecorder boxes;
  Add({QString::fromStdString(cut)}, false, GetParam().Target);
  ASSERT_EQ(Rows(), 1) << Log();
  frmMain->btnStartClick(nullptr);
  ASSERT_TRUE(WaitFor([&] { return !boxes.Calls.empty(); }, 60000)) << Log();
  EXPECT_EQ(Cell(0, colProgress), "Failed") << boxes.Calls[0].Text.toStdString();
  const double probed = testmedia::ProbeDuration(Out(std::string("cut(new).") + GetParam().Suffix));
  ASSERT_GT(probed, 6.0) << "the output holds the pictures up to where the data stops";
  // Whole seconds, cut off as a finished row's are.
  EXPECT_EQ(Cell(0, colDurationTime).toStdString(), std::to_string(static_cast<int>(probed)) + "sec.") << probed;
}

INSTANTIATE_TEST_SUITE_P(Targets, MainFrmFailedLengthTest,
                         ::testing::Values(TFailedLengthCase{"MP4", &TfrmOption::btnConvertMP4Click, "mp4"},
                                           TFailedLengthCase{"MOV", &TfrmOption::btnConvertMOVClick, "mov"},
                                           TFailedLengthCase{"MPEG", &TfrmOption::btnConvertMPEGClick, "mpeg"}),
                         [](const auto& AInfo) { return std::string(AInfo.param.Name); });

// Rows whose outputs are written in place of the user's earlier conversion, beside one that
// writes a new file. Where the conversion does not take the kept file's place (stopped, or its
// hidden file gone before the end), the row shows the figures of the file under the name and
// says it is unchanged; where it does, and for a new file, the row shows the conversion's.
struct TKeptRow {
  const char* Clip;
  const char* As;        // the input's name in the test's folder
  bool OverKeptFile;     // its output's name holds the earlier conversion
  bool HiddenGoes;       // the file written in the kept file's place is removed before the end
  const char* Progress;  // what its Progress cell says at the end
  bool ShowsKeptFile;    // else the conversion's figures
  const char* Length;    // a finished conversion's Duration Time; null: the length its output holds
};

struct TKeptBatch {
  const char* Name;
  bool StopWhileConverting;  // else it runs to its end
  TKeptRow Rows[2];
};

void PrintTo(const TKeptBatch& ABatch, std::ostream* AOut) { *AOut << ABatch.Name; }

class MainFrmKeptFileTest : public MainFrmBatchTest, public ::testing::WithParamInterface<TKeptBatch> {};

TEST_P(MainFrmKeptFileTest, ARowShowsTheFileUnderItsName) {
  const TKeptBatch& batch = GetParam();
  AppSettings.ThreadCount = 2;
  const std::string earlier = (Media().Dir.Path() / "earlier.avi").string();
  const QString keptSize = TfrmMain::SizeText(static_cast<int64_t>(fs::file_size(earlier)));
  QStringList files;
  std::vector<std::string> outputs;
  for (const TKeptRow& row : batch.Rows) {
    files << Input(row.Clip, row.As);
    outputs.push_back(Out(fs::path(row.As).stem().string() + "(new).avi"));
    if (row.OverKeptFile) fs::copy_file(earlier, outputs.back());
  }
  TBoxRecorder boxes;
  Add(files, true);
  ASSERT_EQ(Rows(), 2) << Log();
  for (int i = 0; i < 2; ++i) {
    if (!batch.Rows[i].HiddenGoes) continue;
    const std::string hidden = "." + fs::path(outputs[i]).filename().string() + ".part-";
    for (const auto& entry : fs::directory_iterator(Work.Path()))
      if (entry.path().filename().string().starts_with(hidden)) fs::remove(entry.path());
  }
  // Reports come often, so that both files have reported while they are far from their ends.
  frmMain->LumoAVC->SetProgressInterval(100);
  frmMain->btnStartClick(nullptr);
  if (batch.StopWhileConverting) {
    // Held once both have reported, so that both still convert when the stop comes.
    ASSERT_TRUE(WaitFor([&] { return !Cell(0, colOutSize).isEmpty() && !Cell(1, colOutSize).isEmpty(); }, 60000))
        << Log();
    frmMain->btnPauseClick(nullptr);
    frmMain->btnStopClick(nullptr);
    ASSERT_TRUE(WaitFor([&] { return EveryEndSeen(); }, 60000)) << Log();
  } else {
    ASSERT_TRUE(WaitFor([&] { return !boxes.Calls.empty(); }, 60000)) << Log();
  }

  const QString unchanged = QStringLiteral("The existing file of this name is unchanged.");
  for (int i = 0; i < 2; ++i) {
    const TKeptRow& c = batch.Rows[i];
    SCOPED_TRACE(c.As);
    const QTreeWidgetItem* row = List()->topLevelItem(i);
    EXPECT_EQ(row->text(colProgress).toStdString(), c.Progress);
    const std::string tip = row->toolTip(colDurationTime).toStdString();
    if (c.ShowsKeptFile) {
      EXPECT_EQ(row->text(colDurationTime).toStdString(), "6sec.");
      EXPECT_EQ(row->text(colOutSize).toStdString(), keptSize.toStdString());
      EXPECT_TRUE(tip.ends_with(unchanged.toStdString())) << tip;
      EXPECT_TRUE(TestSupport::ReadFile(outputs[i]) == TestSupport::ReadFile(earlier)) << "the kept file as it was";
    } else {
      const int written = frmMain->LumoAVC->JobState(i).WrittenDuration;
      EXPECT_EQ(row->text(colDurationTime).toStdString(),
                c.Length ? std::string(c.Length) : std::to_string(written / 1000) + "sec.");
      EXPECT_FALSE(row->text(colOutSize).trimmed().isEmpty());
      // A stopped output may be as large as the kept file by chance; a finished one is not.
      if (c.Length) {
        EXPECT_NE(row->text(colOutSize).toStdString(), keptSize.toStdString());
      }
      if (c.OverKeptFile) {
        EXPECT_FALSE(TestSupport::ReadFile(outputs[i]) == TestSupport::ReadFile(earlier))
            << "the conversion took its place";
      }
      EXPECT_EQ(tip.find(unchanged.toStdString()), std::string::npos) << tip;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Ends, MainFrmKeptFileTest,
                         ::testing::Values(TKeptBatch{"Stopped",
                                                      true,
                                                      {{"b.mkv", "b.mkv", true, false, "Stopped", true, nullptr},
                                                       {"b.mkv", "e.mkv", false, false, "Stopped", false, nullptr}}},
                                           TKeptBatch{"RunToTheEnd",
                                                      false,
                                                      {{"a.mp4", "a.mp4", true, false, "100%", false, "1sec."},
                                                       {"c.mov", "c.mov", true, true, "Failed", true, nullptr}}}),
                         [](const auto& AInfo) { return std::string(AInfo.param.Name); });

TEST_F(MainFrmBatchTest, FilesThatCannotBeOpenedAreListedInOneMessage) {
  const fs::path a = Input("a.mp4").toStdString();
  const std::string whole = TestSupport::ReadFile(a);
  const struct {
    const char* Name;
    std::string Contents;
  } refused[] = {
      {"notes.avi", "these are notes, not a film"},
      {"cut.mp4", whole.substr(0, 1500)},  // the header is cut short
      {"empty.mkv", ""},
  };
  QStringList files{Input("d.mp4")};
  for (const auto& r : refused) {
    TestSupport::WriteFile(Out(r.Name), r.Contents);
    files << QString::fromStdString(Out(r.Name));
  }
  TBoxRecorder boxes;
  Add(files, false);
  EXPECT_EQ(Rows(), 1);
  ASSERT_EQ(boxes.Calls.size(), 1u) << Log();
  EXPECT_EQ(boxes.Calls[0].Icon, Platform::TMsgIcon::Warning);
  const QStringList lines = boxes.Calls[0].Text.split(QStringLiteral("\r\n"));
  ASSERT_EQ(lines.size(), 4) << boxes.Calls[0].Text.toStdString();
  EXPECT_EQ(lines[0], "These files could not be opened:");
  for (int i = 0; i < 3; ++i) {
    SCOPED_TRACE(refused[i].Name);
    const QString prefix = QString::fromStdString(Out(refused[i].Name)) + QStringLiteral(": ");
    EXPECT_TRUE(lines[i + 1].startsWith(prefix)) << lines[i + 1].toStdString();
    EXPECT_GT(lines[i + 1].size(), prefix.size()) << "with its reason";
  }
}

TEST_F(MainFrmBatchTest, ClosingDuringARunStopsTheJobsAndWritesTheLogWithCrLf) {
  TBoxRecorder boxes;
  Add({Input("b.mkv"), Input("a.mp4")}, false, &TfrmOption::btnConvertMP4Click);
  ASSERT_EQ(Rows(), 2) << Log();
  // Reports come often, so that one comes while the first file is still far from its end.
  frmMain->LumoAVC->SetProgressInterval(100);
  frmMain->btnStartClick(nullptr);
  // Closed once the first pictures have been written, while the encoder still holds many more:
  // the first file has converted part of its input and is far from its end, so that the second
  // has had no turn. (The muxer holds a small output's bytes, so its size may show 0.00 MB until
  // the end.)
  const auto written = [&] {
    const QString progress = Cell(0, colProgress);
    const int percent = progress.endsWith(u'%') ? progress.chopped(1).toInt() : 0;
    return percent > 0 && percent < 90 && frmMain->LumoAVC->JobState(0).Running &&
           !frmMain->LumoAVC->JobState(1).Running;
  };
  ASSERT_TRUE(WaitFor(written, 120000)) << Cell(0, colProgress).toStdString() << "\n" << Log();
  frmMain->close();
  EXPECT_FALSE(frmMain->EventsAttached());
  // Destroying the window waits for the stopped job to close its output.
  delete frmMain;
  frmMain = nullptr;
  EXPECT_FALSE(fs::exists(Out("a(new).mp4"))) << "the job without a turn leaves no empty file";
  if (fs::exists(Out("b(new).mp4"))) {
    std::string errors;
    testmedia::Run("ffmpeg -v error -i " + testmedia::Quote(Out("b(new).mp4")) + " -f null - 2>&1", &errors);
    EXPECT_EQ(errors, "");
  }
  const std::string log = TestSupport::ReadFile(Program.Path() / "ConvertLog.log");
  ASSERT_FALSE(log.empty());
  EXPECT_TRUE(log.ends_with("\r\n"));
  size_t lines = 0;
  for (size_t at = log.find('\n'); at != std::string::npos; at = log.find('\n', at + 1)) {
    ++lines;
    ASSERT_GT(at, 0u);
    EXPECT_EQ(log[at - 1], '\r') << "line " << lines;
  }
  EXPECT_GE(lines, 6u);  // the two "***File loaded." blocks at least
  EXPECT_TRUE(boxes.Calls.empty());
}

// Four files, one or two worker threads; once the first shows 100 % the batch is held and one row
// goes: the finished one, a running one or a waiting one. A file that moves into a position the
// converter's run has passed gets no turn from it.
enum class TRemovedRow { Finished, Running, Waiting };

struct TRemovalCase {
  TRemovedRow Removed;
  int Threads;
};

std::string RemovalName(const TRemovalCase& ACase) {
  static const char* const removed[] = {"Finished", "Running", "Waiting"};
  return std::string(removed[static_cast<int>(ACase.Removed)]) + (ACase.Threads == 1 ? "OneThread" : "TwoThreads");
}

class MainFrmRemovalTest : public MainFrmBatchTest, public ::testing::WithParamInterface<TRemovalCase> {};

TEST_P(MainFrmRemovalTest, EveryOtherFileConvertsAndTheWindowComesToRest) {
  const TRemovalCase c = GetParam();
  AppSettings.ThreadCount = c.Threads;
  TBoxRecorder boxes;
  // The second and third are long enough to be still converting when the first has finished.
  const QStringList files{Input("a.mp4"), Input("b.mkv"), Input("b.mkv", "c.mkv"), Input("d.mp4")};
  Add(files, false);
  ASSERT_EQ(Rows(), 4) << Log();
  frmMain->btnStartClick(nullptr);
  ASSERT_TRUE(WaitFor([&] { return Cell(0, colProgress) == "100%"; }, 60000)) << Log();
  frmMain->btnPauseClick(nullptr);
  // 100 % is reported just before the first job's end, and that end gives the second its turn.
  ASSERT_TRUE(WaitFor([&] { return frmMain->LumoAVC->JobState(1).Running; }, 20000))
      << "the second file is converting";

  const int removed = c.Removed == TRemovedRow::Finished ? 0 : c.Removed == TRemovedRow::Running ? 1 : 1 + c.Threads;
  ASSERT_EQ(Cell(removed, colProgress) == "100%", c.Removed == TRemovedRow::Finished);
  const QString gone = Cell(removed, colInput);
  RemoveRow(removed);
  ASSERT_EQ(Rows(), 3);
  frmMain->btnStartClick(nullptr);  // resumes

  ASSERT_TRUE(WaitFor([&] { return boxes.Saw(Complete); }, 120000))
      << Cell(0, colProgress).toStdString() << " " << Cell(1, colProgress).toStdString() << " "
      << Cell(2, colProgress).toStdString() << "\n" << Log();
  EXPECT_EQ(boxes.Calls.size(), 1u);
  EXPECT_TRUE(AtRest());
  EXPECT_EQ(frmMain->StartTag(), 0);
  for (const QString& path : files) {
    const QFileInfo input(path);
    if (input.fileName() == gone) continue;
    SCOPED_TRACE(input.fileName().toStdString());
    const QTreeWidgetItem* row = RowOf(input.fileName());
    ASSERT_NE(row, nullptr);
    EXPECT_EQ(row->text(colProgress), "100%");
    // A finished row shows the length it has converted, which is the input's whole length.
    EXPECT_EQ(row->text(colDurationTime), row->text(colTotalTime));
    const std::string output = Out(input.completeBaseName().toStdString() + "(new).avi");
    ASSERT_TRUE(fs::exists(output));
    EXPECT_NEAR(testmedia::ProbeDuration(output), input.suffix() == "mkv" ? 4.0 : 1.0, 0.3);
  }
  // Start again converts nothing more and leaves the window at rest.
  frmMain->btnStartClick(nullptr);
  EXPECT_TRUE(WaitFor([&] { return AtRest(); }));
  EXPECT_EQ(boxes.Calls.size(), 1u);
}

INSTANTIATE_TEST_SUITE_P(Rows, MainFrmRemovalTest,
                         ::testing::Values(TRemovalCase{TRemovedRow::Finished, 1}, TRemovalCase{TRemovedRow::Running, 1},
                                           TRemovalCase{TRemovedRow::Waiting, 1},
                                           TRemovalCase{TRemovedRow::Finished, 2},
                                           TRemovalCase{TRemovedRow::Running, 2},
                                           TRemovalCase{TRemovedRow::Waiting, 2}),
                         [](const auto& AInfo) { return RemovalName(AInfo.param); });

// A run may give a file's job its turn while Add Files is still setting up its output, once rows
// removed during the run have left it turns to give: that job ends at once, unconverted. The user's
// file stays in the batch all the same, and converts in that run. The run is held by pausing it;
// it goes on while Add Files is held between adding the job and setting its output.
class MainFrmAddDuringTurnTest : public MainFrmBatchTest, public ::testing::WithParamInterface<int> {};

TEST_P(MainFrmAddDuringTurnTest, AFileWhoseJobHadItsTurnTooEarlyStaysInTheBatch) {
  const int threads = GetParam();
  AppSettings.ThreadCount = threads;
  TBoxRecorder boxes;
  // Every worker converts one of the first two; the rows behind them are waiting.
  QStringList files{Input("a.mp4"), Input("d.mp4")};
  for (int i = 0; i < threads; ++i) files << Input("c.mov", "w" + std::to_string(i) + ".mov");
  Add(files, false);
  ASSERT_EQ(Rows(), 2 + threads) << Log();
  frmMain->btnStartClick(nullptr);
  frmMain->btnPauseClick(nullptr);
  // The waiting rows go: the run still has their turns to give, and the next falls on a new job.
  for (int i = 0; i < threads; ++i) RemoveRow(2);
  ASSERT_EQ(Rows(), 2);

  bool turnTaken = false;
  frmMain->BeforeOutputSet = [&](int AIndex) {
    if (turnTaken) return;
    frmMain->btnStartClick(nullptr);  // resumes
    // Held as a busy main thread is: no event is handled meanwhile.
    for (int waited = 0; !frmMain->LumoAVC->JobState(AIndex).StopRequested && waited < 60000; waited += 5)
      QThread::msleep(5);
    turnTaken = frmMain->LumoAVC->JobState(AIndex).StopRequested;
  };
  Add({Input("c.mov", "e.mov")}, false);
  ASSERT_TRUE(turnTaken) << "the new job was given its turn before its output was set\n" << Log();
  EXPECT_TRUE(boxes.Calls.empty()) << boxes.Calls[0].Text.toStdString();
  ASSERT_EQ(Rows(), 3) << Log();
  EXPECT_EQ(Cell(2, colInput), "e.mov");
  EXPECT_EQ(Cell(2, colOutput), "e(new).avi");
  EXPECT_EQ(Log().find("***Cannot convert"), std::string::npos) << Log();

  // The run goes on with the new file once the first two have ended, and is announced once,
  // after it.
  ASSERT_TRUE(WaitFor([&] { return boxes.Saw(Complete); }, 60000)) << Log();
  EXPECT_TRUE(WaitFor([&] { return AtRest(); }, 20000));
  for (int i = 0; i < 20; ++i) QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
  EXPECT_EQ(boxes.Calls.size(), 1u);
  for (const char* name : {"a.mp4", "d.mp4", "e.mov"}) {
    const QTreeWidgetItem* row = RowOf(QString::fromLatin1(name));
    ASSERT_NE(row, nullptr) << name;
    EXPECT_EQ(row->text(colProgress), "100%") << name;
  }
  EXPECT_EQ(frmMain->StartTag(), 0);
  EXPECT_NEAR(testmedia::ProbeDuration(Out("e(new).avi")), 1.0, 0.3);
}

INSTANTIATE_TEST_SUITE_P(Threads, MainFrmAddDuringTurnTest, ::testing::Values(1, 2),
                         [](const auto& AInfo) { return AInfo.param == 1 ? std::string("OneThread") : std::string("TwoThreads"); });

TEST_F(MainFrmBatchTest, APausedRunThatComesToRestGoesOnWithResume) {
  TBoxRecorder boxes;
  Add({Input("a.mp4"), Input("b.mkv"), Input("b.mkv", "c.mkv"), Input("d.mp4")}, false);
  ASSERT_EQ(Rows(), 4) << Log();
  frmMain->btnStartClick(nullptr);
  ASSERT_TRUE(WaitFor([&] { return Cell(0, colProgress) == "100%"; }, 60000)) << Log();
  frmMain->btnPauseClick(nullptr);
  // 100 % is reported just before the first job's end, and that end gives the second its turn.
  ASSERT_TRUE(WaitFor([&] { return frmMain->LumoAVC->JobState(1).Running; }, 20000));
  // The finished row goes (c moves into a position the run has passed), then d, then the running b.
  RemoveRow(0);
  RemoveRow(2);
  RemoveRow(0);
  ASSERT_EQ(Rows(), 1);
  ASSERT_EQ(Cell(0, colInput), "c.mkv");
  // Paused, the file that got no turn waits for Resume.
  for (int i = 0; i < 20; ++i) QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
  EXPECT_TRUE(AtRest());
  EXPECT_EQ(frmMain->StartTag(), 3);
  EXPECT_EQ(Cell(0, colProgress), "");
  EXPECT_TRUE(boxes.Calls.empty());
  frmMain->btnStartClick(nullptr);
  ASSERT_TRUE(WaitFor([&] { return boxes.Saw(Complete); }, 60000)) << Log();
  EXPECT_TRUE(AtRest());
  EXPECT_EQ(Cell(0, colProgress), "100%");
  EXPECT_NEAR(testmedia::ProbeDuration(Out("c(new).avi")), 4.0, 0.3);
}

TEST_F(MainFrmBatchTest, RemovingEveryRowDuringARunLeavesTheWindowIdle) {
  TBoxRecorder boxes;
  Add({Input("a.mp4"), Input("b.mkv"), Input("d.mp4")}, false);
  ASSERT_EQ(Rows(), 3) << Log();
  frmMain->btnStartClick(nullptr);
  ASSERT_TRUE(WaitFor([&] { return Cell(0, colProgress) == "100%"; }, 60000)) << Log();
  ASSERT_TRUE(frmMain->CheckBoxSelectAll()->isChecked());
  frmMain->btnRemoveClick(nullptr);
  EXPECT_EQ(Rows(), 0);
  EXPECT_TRUE(WaitFor([&] { return AtRest(); })) << "the run has nothing left to convert";
  EXPECT_EQ(frmMain->StartTag(), 0);
  EXPECT_TRUE(boxes.Calls.empty());
  // The next batch runs as any other.
  Add({Input("d.mp4")}, false);
  ASSERT_EQ(Rows(), 1);
  frmMain->btnStartClick(nullptr);
  ASSERT_TRUE(WaitFor([&] { return boxes.Saw(Complete); }, 60000)) << Log();
}

}  // namespace

TREVACON_TEST_MAIN
