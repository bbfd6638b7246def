// Nothing is left behind after a kill: a converter killed while it replaces a kept file, and an
// updater killed during its download, are real child processes ended by SIGKILL; the converter's
// next start removes what they left and leaves every other file as it was, byte for byte.
#include "app/DMUnit.h"
#include "app/Leftovers.h"
#include "platform/SingleInstance.h"
#include "shared/PublicFunctionUnit.h"
#include "shared/UpdateJournal.h"
#include "tests/app/TrevaconTestSupport.h"
#include "tests/common/MediaFixture.h"
#include "tests/common/TestMedia.h"
#include "tests/updater/UpdaterFixture.h"

#include <csignal>
#include <map>
#include <memory>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;
using TestSupport::Changes;
using TestSupport::ReadFile;
using TestSupport::Snapshot;
using TestSupport::WriteFile;

std::vector<std::string> NamesStartingWith(const fs::path& AFolder, const std::string& APrefix) {
  std::vector<std::string> names;
  for (const auto& e : fs::recursive_directory_iterator(AFolder))
    if (e.path().filename().string().rfind(APrefix, 0) == 0) names.push_back(fs::relative(e.path(), AFolder).string());
  return names;
}

// A program started with its standard input and output on pipes (and AEnvironment's variables
// set for it alone), killed by SIGKILL at the latest when it goes.
class TChild {
public:
  explicit TChild(const std::vector<std::string>& AArgs, const std::map<std::string, std::string>& AEnvironment = {}) {
    int in[2], out[2];
    if (::pipe(in) != 0) return;
    if (::pipe(out) != 0) {
      ::close(in[0]);
      ::close(in[1]);
      return;
    }
    FPid = ::fork();
    if (FPid == 0) {
      ::dup2(in[0], STDIN_FILENO);
      ::dup2(out[1], STDOUT_FILENO);
      for (int fd : {in[0], in[1], out[0], out[1]}) ::close(fd);
      for (const auto& [name, value] : AEnvironment) ::setenv(name.c_str(), value.c_str(), 1);
      std::vector<char*> argv;
      for (const std::string& a : AArgs) argv.push_back(const_cast<char*>(a.c_str()));
      argv.push_back(nullptr);
      ::execv(argv[0], argv.data());
      ::_exit(127);
    }
    ::close(in[0]);
    ::close(out[1]);
    FIn = in[1];
    FOut = out[0];
  }
  ~TChild() {
    Kill();
    if (FIn >= 0) ::close(FIn);
    if (FOut >= 0) ::close(FOut);
  }
  bool Started() const { return FPid > 0; }
  // Waits for the line ALine; false when the program ended or AMaxMs passed first (a watchdog).
  bool WaitForLine(const std::string& ALine, int AMaxMs) {
    for (int waited = 0; waited < AMaxMs && FText.find(ALine + "\n") == std::string::npos; waited += 50)
      if (!ReadSome(50)) return false;
    return FText.find(ALine + "\n") != std::string::npos;
  }
  // Waits for the program's end, reaped; its exit code, or -1 when AMaxMs passed first (a
  // watchdog) or a signal ended it.
  int WaitForEnd(int AMaxMs) {
    bool open = true;
    for (int waited = 0; open && waited < AMaxMs; waited += 50) open = ReadSome(50);
    if (open || FPid <= 0) return -1;
    ::waitpid(FPid, &FStatus, 0);  // its output has closed: it is ending
    FPid = -1;
    return WIFEXITED(FStatus) ? WEXITSTATUS(FStatus) : -1;
  }
  void Send(const std::string& AText) {
    if (FIn >= 0 && ::write(FIn, AText.data(), AText.size()) != static_cast<ssize_t>(AText.size())) ADD_FAILURE();
  }
  // SIGKILL, and the exit reaped: true when the signal ended it.
  bool Kill() {
    if (FPid <= 0) return false;
    ::kill(FPid, SIGKILL);
    ::waitpid(FPid, &FStatus, 0);
    FPid = -1;
    return WIFSIGNALED(FStatus) && WTERMSIG(FStatus) == SIGKILL;
  }

private:
  // Reads what the program wrote within AMaxMs; false once its output has ended.
  bool ReadSome(int AMaxMs) {
    pollfd p{FOut, POLLIN, 0};
    if (::poll(&p, 1, AMaxMs) <= 0) return true;
    char buffer[256];
    const ssize_t n = ::read(FOut, buffer, sizeof buffer);
    if (n <= 0) return false;
    FText.append(buffer, static_cast<size_t>(n));
    return true;
  }

  pid_t FPid = -1;
  int FIn = -1;
  int FOut = -1;
  int FStatus = 0;
  std::string FText;
};

// The converter's start, as the program runs it when its data module is created.
void StartConverter(const std::string& AProgramFolder) {
  AppSettings = TMyRegistryInfo{};
  TDM dm;
  dm.ProgramFolder = QString::fromStdString(AProgramFolder);
  dm.DataModuleCreate();
}

// ---- a converter killed while it replaces a kept file ----

TEST(ConverterKilled, WhileItReplacesAFileLeavesNoHiddenFileAfterTheNextStart) {
  TESTMEDIA_REQUIRE(testmedia::TNoLibraries);
  TestSupport::IsolateHome();
  const std::string clip = testmedia::Clips().Clip("clip.mp4", [](const std::string& APath) {
    return testmedia::MakeClip(APath, 10, "320x240:rate=25", "48000:2");
  });
  ASSERT_FALSE(clip.empty());
  TestSupport::TTempDir user, program;
  WriteFile(user.Path() / "clip(new).avi", "the user's converted file, kept until a finished run replaces it");
  WriteFile(user.Path() / "notes.txt", "other things of the user");
  const auto before = Snapshot(user.Path());

  TChild converter({ORVELLE_REPLACING_CONVERTER, clip, (user.Path() / "clip(new).avi").string(), ORVELLE_LIBAV_DIR});
  ASSERT_TRUE(converter.Started());
  ASSERT_TRUE(converter.WaitForLine("converting", 60000));
  const std::vector<std::string> hidden = NamesStartingWith(user.Path(), ".clip(new).avi.part-");
  ASSERT_EQ(hidden.size(), 1u);
  EXPECT_GT(fs::file_size(user.Path() / hidden[0]), 0u);  // half a conversion in it
  ASSERT_TRUE(converter.Kill());
  ASSERT_TRUE(fs::exists(user.Path() / hidden[0]));  // what the kill left
  ASSERT_TRUE(fs::exists(ReplacementRecordFile().toStdString()));

  StartConverter(program.Folder());
  EXPECT_EQ(Changes(before, Snapshot(user.Path())), std::vector<std::string>{});
  EXPECT_FALSE(fs::exists(ReplacementRecordFile().toStdString()));
}

// ---- a converter that runs on while the program starts again ----

const std::string KeptContents = "the user's converted file, kept until a finished run replaces it";

// A converter (a real process, holding the program's single-instance lock) that replaces a kept
// file, stopped half way until it is told to go on; the clip takes about 3 s once it goes on.
class ConverterRunning : public ::testing::Test {
protected:
  void SetUp() override {
    TESTMEDIA_REQUIRE(testmedia::TNoLibraries);
    TestSupport::IsolateHome();
    Clip = testmedia::Clips().Clip("clip3.mp4", [](const std::string& APath) {
      return testmedia::MakeClip(APath, 3, "320x240:rate=25", "48000:2");
    });
    ASSERT_FALSE(Clip.empty());
    WriteFile(Kept(), KeptContents);
    Converter = std::make_unique<TChild>(std::vector<std::string>{ORVELLE_REPLACING_CONVERTER, Clip, Kept().string(), ORVELLE_LIBAV_DIR});
    ASSERT_TRUE(Converter->Started());
    ASSERT_TRUE(Converter->WaitForLine("converting", 60000));
    ASSERT_EQ(Hidden().size(), 1u);
    Record = ReadFile(ReplacementRecordFile().toStdString());
    ASSERT_EQ(Record, (User.Path() / Hidden()[0]).string() + "\n");
  }
  fs::path Kept() const { return User.Path() / "clip(new).avi"; }
  std::vector<std::string> Hidden() const { return NamesStartingWith(User.Path(), ".clip(new).avi.part-"); }
  // The hidden file and its line are still there, untouched by what another start did.
  void ExpectTheJobsFilesThere() const {
    EXPECT_EQ(Hidden().size(), 1u);
    EXPECT_EQ(ReadFile(ReplacementRecordFile().toStdString()), Record);
    EXPECT_EQ(ReadFile(Kept()), KeptContents);
  }

  TestSupport::TTempDir User, Program;
  std::string Clip, Record;
  std::unique_ptr<TChild> Converter;
};

// Another session of the same home (su, ssh -X, sudo -u with the home kept) has a runtime folder
// of its own: the program's second start there still finds the running one and ends at once, and
// the running job's replacement goes through.
TEST_F(ConverterRunning, AStartFromAnotherSessionOfItsHomeEndsAndTheJobStillReplacesTheFile) {
  TestSupport::TTempDir otherSession;
  fs::permissions(otherSession.Path(), fs::perms::owner_all, fs::perm_options::replace);
  // Should the start run after all, it must not reach out for an update.
  WriteFile(TestSupport::SettingsFile(), "[General]\nCheckUpdate=0\nUpdateServer=http://127.0.0.1:9\n");
  TChild second({ORVELLE_TREVACON}, {{"XDG_RUNTIME_DIR", otherSession.Path().string()}});
  ASSERT_TRUE(second.Started());
  EXPECT_EQ(second.WaitForEnd(60000), 0);  // a watchdog: a start that runs on fails here
  ExpectTheJobsFilesThere();

  Converter->Send("g");
  ASSERT_TRUE(Converter->WaitForLine("the job finished", 60000));
  EXPECT_EQ(Converter->WaitForEnd(60000), 0);
  EXPECT_NE(ReadFile(Kept()), KeptContents);
  EXPECT_NEAR(testmedia::ProbeDuration(Kept().string()), 3.0, 0.3);
  EXPECT_EQ(Hidden(), std::vector<std::string>{});
  EXPECT_FALSE(fs::exists(ReplacementRecordFile().toStdString()));
}

// A start that runs beside it all the same (a home on a network folder whose locks reach no other
// machine) leaves the running job's files alone; once that converter is gone, the next start
// removes what it left.
TEST_F(ConverterRunning, AStartBesideItLeavesItsFilesAndTheStartAfterItsKillRemovesThem) {
  StartConverter(Program.Folder());
  ExpectTheJobsFilesThere();

  ASSERT_TRUE(Converter->Kill());
  StartConverter(Program.Folder());
  EXPECT_EQ(Hidden(), std::vector<std::string>{});
  EXPECT_EQ(ReadFile(Kept()), KeptContents);
  EXPECT_FALSE(fs::exists(ReplacementRecordFile().toStdString()));
}

// ---- an updater killed during its download ----

class UpdaterKilled : public TestSupport::UpdaterFixture {
public:
  // A release of three files, the last one in a folder that the update makes: the first two are
  // fetched whole, the third arrives a little at a time and never ends.
  void PublishDrippingRelease() {
    const std::string codec(200000, 'c');
    Publish({{"File1", "Trevacon", ReadFile(ORVELLE_FAKE_TREVACON), 755},
             {"File2", "LibAV/libmyutil.so", "new library", 644},
             {"File3", "Plugins/Video/codec.so", codec, 644}});
    ServeAs("Plugins/Video/codec.so", [this, codec](httplib::Response& r) {
      r.set_content_provider(codec.size(), "application/octet-stream",
                             [this, codec](size_t AOffset, size_t, httplib::DataSink& sink) {
                               if (AOffset < 4096) sink.write(codec.data(), 4096);
                               Http.HoldUntilStopped(100);
                               return !Http.Stopping;
                             });
    });
  }
  void InstallOriginals() {
    WriteFile(InProgram("Trevacon"), "old converter");
    WriteFile(InProgram("LibAV/libmyutil.so"), "old library");
    WriteFile(InProgram("Readme.txt"), "read me");
    fs::copy_file(ORVELLE_VLUPDATE, InProgram("vlUpdate"));
  }
  // Starts the updater from the program folder, as the converter hands over to it, and kills it
  // once the last file's download is under way.
  void KillDuringTheDownload() {
    TChild updater({InProgram("vlUpdate").string()});
    ASSERT_TRUE(updater.Started());
    ASSERT_TRUE(TrevaconTest::WaitFor(
        [&] {
          for (const std::string& name : NamesStartingWith(Program.Path(), ".vlUpdate-"))
            if (name.rfind("Plugins/Video/", 0) == 0 && fs::file_size(InProgram(name)) > 0) return true;
          return false;
        },
        60000));
    ASSERT_TRUE(updater.Kill());
  }
  bool LeftoversThere() const {
    return NamesStartingWith(Program.Path(), ".vlUpdate-").size() == 3 && fs::is_directory(InProgram("Plugins"));
  }
  fs::path InProgram(const std::string& AName) const { return Program.Path() / AName; }
};

TEST_F(UpdaterKilled, DuringItsDownloadLeavesNothingAfterTheConvertersNextStart) {
  InstallOriginals();
  PublishDrippingRelease();
  const auto before = Snapshot(Program.Path());
  KillDuringTheDownload();
  ASSERT_TRUE(LeftoversThere());  // in the program folder, in LibAV/ and in the new folder

  StartConverter(Program.Folder());
  EXPECT_EQ(Changes(before, Snapshot(Program.Path())), std::vector<std::string>{});
  EXPECT_EQ(StoredVersion(), "2010.1.2");
}

// The leftovers stay while they may still be needed: an updater runs, or an install journal is
// left that could not be put right.
TEST_F(UpdaterKilled, TheLeftoversStayWhileAnUpdaterRunsOrAJournalNeedsThem) {
  InstallOriginals();
  PublishDrippingRelease();
  KillDuringTheDownload();
  ASSERT_TRUE(LeftoversThere());
  {
    Platform::TNamedMutex running(UpdaterRunLockName);
    ASSERT_TRUE(running.TryAcquire());
    StartConverter(Program.Folder());
    EXPECT_TRUE(LeftoversThere());
  }
  // A journal whose row's folder is gone cannot be put right, and stays for a later start.
  Updater::TJournal journal;
  journal.NewVersion = "2010.1.3";
  journal.Rows = {{"Gone/file", "Gone/file.BAK", ".vlUpdate-a", true, std::string(64, '0'), 1}};
  std::string error;
  ASSERT_TRUE(Updater::WriteJournal(Program.Folder(), journal, error)) << error;
  StartConverter(Program.Folder());
  EXPECT_TRUE(fs::exists(InProgram(Updater::JournalName)));
  EXPECT_TRUE(LeftoversThere());

  fs::remove(InProgram(Updater::JournalName));
  StartConverter(Program.Folder());
  EXPECT_FALSE(LeftoversThere());
  EXPECT_TRUE(NamesStartingWith(Program.Path(), ".vlUpdate").empty());
}


// What the user keeps beside the program, with names like the updater's own, and a note that
// names a folder of the user's: a killed updater's leftovers go at the converter's next start,
// and none of these.
TEST_F(UpdaterKilled, TheConvertersStartRemovesWhatTheKilledUpdaterMadeAndNothingOfTheUsers) {
  InstallOriginals();
  WriteFile(InProgram(".vlUpdate-notes"), "the user's");
  WriteFile(InProgram("LibAV/.vlUpdate-mine"), "the user's");
  WriteFile(InProgram("userdir/.vlUpdate-notes"), "the user's");
  WriteFile(InProgram("userdir/deep/er/.vlUpdate-x"), "the user's");
  WriteFile(InProgram("userdir/.vlUpdate-abcdef123456"), "the user's, in a folder no update writes to");
  fs::create_directories(InProgram("userdir/empty"));
  PublishDrippingRelease();
  const auto before = Snapshot(Program.Path());
  KillDuringTheDownload();
  // The run's three downloads, in the program folder, in LibAV/ and in the folder it made.
  std::vector<std::string> downloads;
  for (const std::string& name : NamesStartingWith(Program.Path(), ".vlUpdate-"))
    if (Updater::IsTempName(fs::path(name).filename().string()) && name.rfind("userdir/", 0) != 0) downloads.push_back(name);
  ASSERT_EQ(downloads.size(), 3u);
  ASSERT_TRUE(fs::is_directory(InProgram("Plugins/Video")));
  // Beside the killed run's own lines, a line that no run wrote.
  std::ofstream(InProgram(Updater::MadeFoldersName), std::ios::app) << "userdir/empty\n";

  StartConverter(Program.Folder());
  EXPECT_EQ(Changes(before, Snapshot(Program.Path())), std::vector<std::string>{});
}

// ---- an updater killed at each step of its swap ----

namespace {

struct TSwapKill {
  const char* Name;
  const char* Step;  // as tst_stopping_updater names it; "none": the run ends by itself
  int Row;
  bool LinksRefused;
  bool NewRelease;  // every file was in place: the next start keeps the new release
};

void PrintTo(const TSwapKill& AKill, std::ostream* AOut) { *AOut << AKill.Name; }

// Rows: 0 the converter, 1 the library, 2 a new file in a folder that the update makes.
const TSwapKill SwapKills[] = {
    {"Linked_JournalWritten", "JournalWritten", -1, false, false},
    {"Linked_ConverterBackedUp", "BackupMade", 0, false, false},
    {"Linked_ConverterReplaced", "Replaced", 0, false, false},
    {"Linked_LibraryBackedUp", "BackupMade", 1, false, false},
    {"Linked_LibraryReplaced", "Replaced", 1, false, false},
    {"Linked_NewFileNamed", "Replaced", 2, false, true},
    {"Linked_VersionWritten", "VersionWritten", -1, false, true},
    {"Linked_NotKilled", "none", 0, false, true},
    {"Refused_JournalWritten", "JournalWritten", -1, true, false},
    {"Refused_ConverterCopied", "BackupCopied", 0, true, false},
    {"Refused_ConverterBackedUp", "BackupMade", 0, true, false},
    {"Refused_ConverterReplaced", "Replaced", 0, true, false},
    {"Refused_LibraryCopied", "BackupCopied", 1, true, false},
    {"Refused_LibraryBackedUp", "BackupMade", 1, true, false},
    {"Refused_LibraryReplaced", "Replaced", 1, true, false},
    {"Refused_NewFileNamed", "Replaced", 2, true, true},
    {"Refused_VersionWritten", "VersionWritten", -1, true, true},
    {"Refused_NotKilled", "none", 0, true, true},
};

// The next start is the updater's (true: its window puts the install right) or the converter's.
class UpdaterKilledInItsSwap : public UpdaterKilled, public ::testing::WithParamInterface<std::tuple<TSwapKill, bool>> {
public:
  void PublishRelease() {
    Publish({{"File1", "Trevacon", ReadFile(ORVELLE_FAKE_TREVACON), 755},
             {"File2", "LibAV/libmyutil.so", "new library", 644},
             {"File3", "Plugins/Video/codec.so", "codec", 644}});
  }
};

}  // namespace

TEST_P(UpdaterKilledInItsSwap, TheNextStartLeavesTheOldReleaseOrTheNewOne) {
  const auto& [kill, updaterStarts] = GetParam();
  InstallOriginals();
  PublishRelease();
  const auto before = Snapshot(Program.Path());
  {
    TChild updater({ORVELLE_STOPPING_UPDATER, Program.Folder(), kill.Step, std::to_string(kill.Row),
                    kill.LinksRefused ? "refused" : "linked"});
    ASSERT_TRUE(updater.Started());
    const bool killed = std::string(kill.Step) != "none";
    ASSERT_TRUE(updater.WaitForLine(killed ? "stopped" : "done", 60000));
    if (killed) {
      ASSERT_TRUE(updater.Kill());
    }
  }
  // However it was stopped, the installed names were never absent.
  EXPECT_TRUE(fs::is_regular_file(InProgram("Trevacon")));
  EXPECT_TRUE(fs::is_regular_file(InProgram("LibAV/libmyutil.so")));

  if (updaterStarts)
    RecoverInterruptedUpdate(QString::fromStdString(Program.Folder()));  // as the updater's window does when made
  else
    StartConverter(Program.Folder());
  EXPECT_FALSE(fs::exists(InProgram(Updater::JournalName)));
  if (kill.NewRelease) {
    EXPECT_EQ(ReadFile(InProgram("Trevacon")), ReadFile(ORVELLE_FAKE_TREVACON));
    EXPECT_EQ(ReadFile(InProgram("LibAV/libmyutil.so")), "new library");
    EXPECT_EQ(ReadFile(InProgram("Plugins/Video/codec.so")), "codec");
    EXPECT_EQ(ReadFile(InProgram("Trevacon.BAK")), "old converter");
    EXPECT_EQ(ReadFile(InProgram("LibAV/libmyutil.BAK")), "old library");
    EXPECT_EQ(StoredVersion(), "2010.1.3");
    return;
  }
  EXPECT_EQ(StoredVersion(), "2010.1.2");
  // The old release, byte for byte. A copied backup that already had its name may stay: it is
  // the installed file once more. The updater's own start leaves temporary files and made
  // folders to its run.
  for (const std::string& name : Changes(before, Snapshot(Program.Path()))) {
    const bool copiedBackup = kill.LinksRefused && (name == "Trevacon.BAK" || name == "LibAV/libmyutil.BAK");
    const bool leftToTheRun = updaterStarts && (Updater::IsTempName(fs::path(name).filename().string()) ||
                                                name == Updater::MadeFoldersName || name.rfind("Plugins", 0) == 0);
    if (copiedBackup)
      EXPECT_EQ(ReadFile(InProgram(name)), name == "Trevacon.BAK" ? "old converter" : "old library");
    else
      EXPECT_TRUE(leftToTheRun) << name;
  }
}

INSTANTIATE_TEST_SUITE_P(Killed, UpdaterKilledInItsSwap, ::testing::Combine(::testing::ValuesIn(SwapKills), ::testing::Bool()),
                         [](const ::testing::TestParamInfo<std::tuple<TSwapKill, bool>>& AInfo) {
                           return std::string(std::get<0>(AInfo.param).Name) +
                                  (std::get<1>(AInfo.param) ? "_UpdaterStarts" : "_ConverterStarts");
                         });

}  // namespace

TREVACON_TEST_MAIN
