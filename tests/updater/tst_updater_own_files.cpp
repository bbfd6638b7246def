// The updater and the converter's start touch only what an update made: a journal, a note of
// made folders or a temporary-looking name that an update did not write leaves every file and the
// version as they were, and a FIFO at a name that they read holds neither start; backups are made
// where the file system refuses hard links; a run that finds the run lock taken says who holds it.
#include "platform/Application.h"
#include "platform/SingleInstance.h"
#include "shared/FormBinding.h"
#include "shared/ImageEx.h"
#include "shared/PublicFunctionUnit.h"
#include "shared/UpdateJournal.h"
#include "tests/platform/QtTestMain.h"
#include "tests/updater/UpdaterFixture.h"
#include "updater/MainUnit.h"

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <fcntl.h>
#include <mutex>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

using namespace TestSupport;

namespace {

const QString FinalQuestion =
    QStringLiteral("Congratulations. Your copy is completely updated.\r\rWould you like to launch it now?");

int ModeOf(const fs::path& APath) {
  struct stat st {};
  return ::stat(APath.c_str(), &st) == 0 ? static_cast<int>(st.st_mode & 0777) : -1;
}

// Which program's start meets what was planted: the converter's (its start-up tidy) or the
// updater's (its window, then its run).
enum class TStart { Converter, Updater };

std::string StartName(TStart AStart) { return AStart == TStart::Converter ? "ConvertersStart" : "UpdatersStart"; }

// A row's name: what was planted, then whose start met it.
template <typename TPlant>
std::string PlantAndStartName(const ::testing::TestParamInfo<std::tuple<TPlant, TStart>>& AInfo) {
  return std::string(std::get<0>(AInfo.param).Name) + "_" + StartName(std::get<1>(AInfo.param));
}

class OwnFiles : public UpdaterFixture {
public:
  std::unique_ptr<TMainForm> MakeForm() {
    auto form = std::make_unique<TMainForm>(QString::fromStdString(Program.Folder()));
    form->IdHTTP1.ReadTimeout = 1500;
    form->ConverterWaitTimeout = 300;
    return form;
  }
  void Run(TMainForm& AForm) {
    AForm.LoadFileList();
    Guarded([&] { AForm.UpdateFiles(); });
  }
  void Start(TStart AStart) {
    if (AStart == TStart::Converter) {
      RemoveUpdateLeftovers(QString::fromStdString(Program.Folder()));  // as the converter's start does
      return;
    }
    auto form = MakeForm();
    Run(*form);
    UpdateEnabled = form->findChild<TImageEx*>(QStringLiteral("btn_Update"))->isEnabled();
  }

  // The installed release and, beside it, files of the user, some with names like the updater's.
  void InstallWithUsersFiles() {
    WriteFile(InProgram("Trevacon"), "old converter");
    fs::permissions(InProgram("Trevacon"), fs::perms(0755));
    WriteFile(InProgram("LibAV/libmyutil.so"), "old library");
    WriteFile(InProgram("Trevacon.BAK"), "older converter");  // the backup of an earlier update
    WriteFile(InProgram("mynotes.txt"), "my notes");
    WriteFile(InProgram("notes/todo.txt"), "todo");
    WriteFile(InProgram(".vlUpdate-notes"), "the user's, however it is named");
    WriteFile(InProgram("LibAV/.vlUpdate-mine"), "the user's");
    WriteFile(InProgram("userdir/.vlUpdate-notes"), "the user's");
    WriteFile(InProgram("userdir/deep/er/.vlUpdate-x"), "the user's");
    WriteFile(InProgram("userdir/.vlUpdate-abcdef123456"), "the user's, in a folder no update writes to");
    fs::create_directories(InProgram("userdir/empty"));
  }
  std::vector<TListedFile> Release() const {
    return {{"File1", "Trevacon", ReadFile(ORVELLE_FAKE_TREVACON), 755},
            {"File2", "LibAV/libmyutil.so", "new library", 644},
            {"File3", "Readme.txt", "read me", 644}};
  }

  std::vector<QString> BoxTexts() const {
    std::vector<QString> texts;
    for (const auto& b : Boxes) texts.push_back(b.Text);
    return texts;
  }

  // After AStart met what it must not act on: every file and the version as they were before;
  // the converter's start says nothing, the updater's run says one thing, which holds ASays.
  void ExpectNothingChanged(const std::map<std::string, std::string>& ABefore, TStart AStart, const char* ASays) {
    EXPECT_EQ(Changes(ABefore, Snapshot(Program.Path())), std::vector<std::string>{});
    EXPECT_EQ(StoredVersion(), "2010.1.2");
    if (AStart == TStart::Converter) {
      EXPECT_TRUE(Boxes.empty());
      return;
    }
    ASSERT_EQ(Boxes.size(), 1u);
    EXPECT_TRUE(Boxes[0].Text.contains(QString::fromLatin1(ASays))) << Boxes[0].Text.toStdString();
  }

  bool UpdateEnabled = false;
};

// ---- journals that no update wrote ----

Updater::TJournalRow Row(const std::string& AName, const std::string& ABackup, const std::string& ATemp, bool AExisted,
                         const std::string& AContent) {
  return {AName, ABackup, ATemp, AExisted, Platform::Sha256Hex(AContent), static_cast<int64_t>(AContent.size())};
}

// A row the installed library would need to finish: not in place, so a journal holding it is
// rolled back, and the other rows are put back from their "backups".
Updater::TJournalRow UnfinishedLibrary() {
  return Row("LibAV/libmyutil.so", "LibAV/libmyutil.BAK", ".vlUpdate-aaaaaaaaaaa1", true, "new library");
}

struct TJournalPlant {
  const char* Name;
  std::string Version;
  std::vector<Updater::TJournalRow> Rows;
  const char* Text;  // written as it stands instead of Version and Rows, when given
  const char* Why;   // what the updater's run says is wrong
};

void PrintTo(const TJournalPlant& APlant, std::ostream* AOut) { *AOut << APlant.Name; }

const TJournalPlant JournalPlants[] = {
    {"BackupNameIsAProgramFile",
     "2010.1.3",
     {Row("mynotes.txt", "Trevacon", ".vlUpdate-aaaaaaaaaaa2", true, "my notes"), UnfinishedLibrary()},
     nullptr,
     "Trevacon is not a backup name of mynotes.txt"},
    {"UsersFileAsANewFile",
     "2010.1.3",
     {Row("notes/todo.txt", "notes/todo.BAK", ".vlUpdate-aaaaaaaaaaa2", false, "todo"), UnfinishedLibrary()},
     nullptr,
     "notes/todo.txt is not in the update list"},
    {"VersionAboveTheList",
     "9999.9",
     {Row("Trevacon", "Trevacon.BAK", ".vlUpdate-aaaaaaaaaaa2", true, "old converter")},
     nullptr,
     "its version 9999.9 is not the update list's 2010.1.3"},
    {"NoRows", "9999.9", {}, nullptr, "it names no file"},
    {"VersionBelowTheInstalled",
     "2010.1.1",
     {Row("Trevacon", "Trevacon.BAK", ".vlUpdate-aaaaaaaaaaa2", true, "old converter")},
     nullptr,
     "its version 2010.1.1 is below the installed version 2010.1.2"},
    {"TemporaryNameIsTheUsersFile",
     "2010.1.3",
     {Row("Trevacon", "Trevacon.BAK", ".vlUpdate-notes", true, "old converter")},
     nullptr,
     ".vlUpdate-notes is not a temporary name of the updater"},
    {"NameTwice",
     "2010.1.3",
     {Row("Trevacon", "Trevacon.BAK", ".vlUpdate-aaaaaaaaaaa2", true, "old converter"),
      Row("Trevacon", "Trevacon.BAK", ".vlUpdate-aaaaaaaaaaa3", true, "other converter")},
     nullptr,
     "Trevacon is named twice"},
    {"FileThatIsNotTheLists",
     "2010.1.3",
     {Row("Trevacon", "Trevacon.BAK", ".vlUpdate-aaaaaaaaaaa2", true, "old converter"), UnfinishedLibrary()},
     nullptr,
     "Trevacon is not the update list's file"},
    {"Damaged", "", {}, "vlUpdate install journal 1\nVersion=2010.1.3\nRow=1\tTrevacon\n", "it cannot be read as one"},
};

class JournalPlant : public OwnFiles, public ::testing::WithParamInterface<std::tuple<TJournalPlant, TStart>> {};

}  // namespace

TEST_P(JournalPlant, LeavesEveryFileAndTheVersionAsTheyWere) {
  const auto& [plant, start] = GetParam();
  InstallWithUsersFiles();
  Publish(Release());
  if (plant.Text) {
    WriteFile(InProgram(Updater::JournalName), plant.Text);
  } else {
    std::string error;
    ASSERT_TRUE(Updater::WriteJournal(Program.Folder(), {plant.Version, plant.Rows}, error)) << error;
  }
  const auto before = Snapshot(Program.Path());
  Start(start);
  ExpectNothingChanged(before, start, plant.Why);
  if (start == TStart::Converter || Boxes.empty()) return;
  // The updater's run says what is wrong, and the Update button tries again once it is mended.
  EXPECT_TRUE(Boxes[0].Text.contains(QStringLiteral(".vlUpdate.journal is not one this updater wrote")))
      << Boxes[0].Text.toStdString();
  EXPECT_TRUE(UpdateEnabled);
}

INSTANTIATE_TEST_SUITE_P(Planted, JournalPlant,
                         ::testing::Combine(::testing::ValuesIn(JournalPlants),
                                            ::testing::Values(TStart::Converter, TStart::Updater)),
                         PlantAndStartName<TJournalPlant>);

// A release may bring a new key: until its swap is finished, the list is still checked with the key
// that the swap replaced, so that the journal is still acted on.
TEST_F(OwnFiles, ASwapThatReplacedTheKeyIsStillPutRight) {
  InstallWithUsersFiles();
  const TKeyPair next;
  std::vector<TListedFile> files = Release();
  files.insert(files.begin(), {"File0", "Update.pub", next.PublicHex(), 644});
  Publish(files);
  auto form = MakeForm();
  form->OnInstallStep = [](TInstallStep AStep, int ARow) {
    if (AStep == TInstallStep::Replaced && ARow == 1) throw std::runtime_error("stopped as by a kill");
  };
  form->LoadFileList();
  EXPECT_THROW(form->UpdateFiles(), std::runtime_error);
  form.reset();
  ASSERT_EQ(ReadFile(InProgram("Update.pub")), next.PublicHex());
  ASSERT_TRUE(fs::exists(InProgram(Updater::JournalName)));

  RemoveUpdateLeftovers(QString::fromStdString(Program.Folder()));
  EXPECT_FALSE(fs::exists(InProgram(Updater::JournalName)));
  EXPECT_EQ(ReadFile(InProgram("Update.pub")), Maker.PublicHex());
  EXPECT_EQ(ReadFile(InProgram("Trevacon")), "old converter");
  EXPECT_EQ(StoredVersion(), "2010.1.2");
}

// ---- notes of made folders and temporary names that no update wrote ----

namespace {

struct TFolderPlant {
  const char* Name;
  std::function<void(OwnFiles&)> Plant;
};

void PrintTo(const TFolderPlant& APlant, std::ostream* AOut) { *AOut << APlant.Name; }

const TFolderPlant FolderPlants[] = {
    // Only the files of InstallWithUsersFiles: names like the updater's, in the updater's folders and in others.
    {"UsersFilesWithTemporaryLookingNames", nullptr},
    {"NoteOfTheUsersFolder", [](OwnFiles& T) { WriteFile(T.InProgram(Updater::MadeFoldersName), "userdir/empty\n"); }},
    // A run made and noted a folder, and then the user took it away and made one of that name.
    {"NoteOfAFolderTheUserMadeAgain",
     [](OwnFiles& T) {
       std::vector<std::string> made;
       std::string error;
       const int fd = Updater::OpenFolderAt(T.Program.Folder(), "userdir/again", &made, error);
       ASSERT_GE(fd, 0) << error;
       ::close(fd);
       ASSERT_EQ(made, std::vector<std::string>{"userdir/again"});
       fs::remove(T.InProgram("userdir/again"));
       fs::create_directory(T.InProgram("userdir/again"));
     }},
    {"TemporaryNameThatIsALink",
     [](OwnFiles& T) { fs::create_symlink(T.InProgram("mynotes.txt"), T.InProgram("LibAV/.vlUpdate-aaaaaaaaaaaa")); }},
    {"TemporaryNameThatIsAFolder",
     [](OwnFiles& T) { WriteFile(T.InProgram(".vlUpdate-bbbbbbbbbbbb/kept"), "the user's"); }},
};

class FolderPlant : public OwnFiles, public ::testing::WithParamInterface<std::tuple<TFolderPlant, TStart>> {};

}  // namespace

TEST_P(FolderPlant, RemovesNothingOfTheUsers) {
  const auto& [plant, start] = GetParam();
  InstallWithUsersFiles();
  if (plant.Plant) plant.Plant(*this);
  Publish(Release());
  auto before = Snapshot(Program.Path());
  Start(start);
  auto after = Snapshot(Program.Path());
  // The note is the updater's own file: once read, it goes.
  before.erase(Updater::MadeFoldersName);
  if (start == TStart::Updater) {
    // The run installed the release: only its files changed.
    ASSERT_EQ(BoxTexts(), std::vector<QString>{FinalQuestion});
    for (const char* name : {"Trevacon", "Trevacon.BAK", "LibAV/libmyutil.so", "LibAV/libmyutil.BAK", "Readme.txt"})
      before.erase(name), after.erase(name);
  }
  EXPECT_EQ(Changes(before, after), std::vector<std::string>{});
}

INSTANTIATE_TEST_SUITE_P(Planted, FolderPlant,
                         ::testing::Combine(::testing::ValuesIn(FolderPlants),
                                            ::testing::Values(TStart::Converter, TStart::Updater)),
                         PlantAndStartName<TFolderPlant>);

// ---- a FIFO at a name that the starts read ----

namespace {

// Lets go of a start that waits on the FIFO at APath: once AGuard has passed without Stop, both
// ends of the FIFO are opened and closed again until the start returns, so that a waiting open or
// read goes on and the test fails instead of holding the test program.
class TFifoWatchdog {
public:
  TFifoWatchdog(fs::path APath, std::chrono::milliseconds AGuard)
      : FThread([this, path = std::move(APath), AGuard] { Watch(path, AGuard); }) {}
  ~TFifoWatchdog() { Stop(); }
  TFifoWatchdog(const TFifoWatchdog&) = delete;
  TFifoWatchdog& operator=(const TFifoWatchdog&) = delete;

  // The start has returned; true when it did so by itself, within the guard.
  bool Stop() {
    {
      std::lock_guard<std::mutex> lock(FMutex);
      FStopped = true;
    }
    FWake.notify_all();
    if (FThread.joinable()) FThread.join();
    return !FFired;
  }

private:
  void Watch(const fs::path& APath, std::chrono::milliseconds AGuard) {
    std::unique_lock<std::mutex> lock(FMutex);
    if (FWake.wait_for(lock, AGuard, [this] { return FStopped; })) return;
    FFired = true;
    while (!FWake.wait_for(lock, std::chrono::milliseconds(50), [this] { return FStopped; }))
      if (const int fd = ::open(APath.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC); fd >= 0) ::close(fd);
  }

  std::mutex FMutex;
  std::condition_variable FWake;
  bool FStopped = false;
  bool FFired = false;
  std::thread FThread;  // last: it starts once the rest is made
};

struct TFifoPlant {
  const char* Name;
  const char* FileName;     // where the FIFO stands
  const char* UpdaterSays;  // in the updater's message
};

void PrintTo(const TFifoPlant& APlant, std::ostream* AOut) { *AOut << APlant.Name; }

const TFifoPlant FifoPlants[] = {
    {"Journal", Updater::JournalName, ".vlUpdate.journal is not one this updater wrote: it cannot be read as one."},
    {"NoteOfMadeFolders", Updater::MadeFoldersName, ".vlUpdate.folders: not a plain file."},
    {"UpdateList", Platform::UpdateListName, "The update list is missing."},
    {"ListsSignature", Platform::UpdateSignatureName, "The update list is not signed."},
    {"UpdateKey", Platform::UpdatePublicKeyName, "The update key is missing."},
};

class FifoPlant : public OwnFiles, public ::testing::WithParamInterface<std::tuple<TFifoPlant, TStart>> {};

}  // namespace

// The converter's start goes on without acting on what it cannot read, and its window shows; the
// updater's run stops with the file's message. Nothing is changed.
TEST_P(FifoPlant, HoldsNeitherStartAndChangesNothing) {
  const auto& [plant, start] = GetParam();
  InstallWithUsersFiles();
  std::vector<TListedFile> release = Release();
  release.push_back({"File4", "Plugins/codec.so", "codec", 644});  // in a folder that the run makes and notes
  Publish(release);
  fs::remove(InProgram(plant.FileName));
  ASSERT_EQ(::mkfifo(InProgram(plant.FileName).c_str(), 0644), 0);
  const auto before = Snapshot(Program.Path());
  {
    // A start that does not wait on the FIFO returns at once; the guard is generous for a loaded
    // machine, and still well below the time a user waits for a window before giving up on it.
    TFifoWatchdog watchdog(InProgram(plant.FileName), std::chrono::seconds(10));
    Start(start);
    EXPECT_TRUE(watchdog.Stop()) << "the start waited on the FIFO";
  }
  ExpectNothingChanged(before, start, plant.UpdaterSays);
}

INSTANTIATE_TEST_SUITE_P(Planted, FifoPlant,
                         ::testing::Combine(::testing::ValuesIn(FifoPlants),
                                            ::testing::Values(TStart::Converter, TStart::Updater)),
                         PlantAndStartName<TFifoPlant>);

// ---- backups where the file system refuses hard links ----

namespace {

struct TLinkRefusal {
  const char* Name;
  int Error;
  const char* BoxText;  // nullptr: the backups are copies and the update completes
};

void PrintTo(const TLinkRefusal& ARefusal, std::ostream* AOut) { *AOut << ARefusal.Name; }

const TLinkRefusal LinkRefusals[] = {
    {"NotPermitted", EPERM, nullptr},  // FAT, exFAT
    {"NotSupported", EOPNOTSUPP, nullptr},
    {"TooManyLinks", EMLINK, nullptr},
    // Not a refusal of links: a copy would fail the same way, so the reason is said.
    {"ReadOnly", EROFS, "Unable to create backup file. Trevacon.BAK: Read-only file system."},
};

class LinksRefused : public OwnFiles, public ::testing::WithParamInterface<TLinkRefusal> {};

}  // namespace

TEST_P(LinksRefused, GiveCopiedBackupsOrTheReason) {
  InstallWithUsersFiles();
  fs::remove(InProgram("Trevacon.BAK"));
  Publish(Release());
  auto form = MakeForm();
  form->LinkAt = [](int, const char*, int, const char*, int) {
    errno = GetParam().Error;
    return -1;
  };
  Run(*form);
  for (const char* folder : {"", "LibAV"})
    for (const auto& e : fs::directory_iterator(Program.Path() / folder))
      EXPECT_FALSE(Updater::IsTempName(e.path().filename().string())) << e.path();
  EXPECT_FALSE(fs::exists(InProgram(Updater::JournalName)));
  if (GetParam().BoxText) {
    EXPECT_EQ(BoxTexts(), std::vector<QString>{QString::fromLatin1(GetParam().BoxText)});
    EXPECT_EQ(ReadFile(InProgram("Trevacon")), "old converter");
    EXPECT_EQ(ReadFile(InProgram("LibAV/libmyutil.so")), "old library");
    EXPECT_EQ(StoredVersion(), "2010.1.2");
    return;
  }
  ASSERT_EQ(BoxTexts(), std::vector<QString>{FinalQuestion});
  EXPECT_EQ(ReadFile(InProgram("Trevacon")), ReadFile(ORVELLE_FAKE_TREVACON));
  EXPECT_EQ(ReadFile(InProgram("LibAV/libmyutil.so")), "new library");
  EXPECT_EQ(ReadFile(InProgram("Readme.txt")), "read me");
  // Each backup is a whole copy of the file it replaced, with its mode.
  EXPECT_EQ(ReadFile(InProgram("Trevacon.BAK")), "old converter");
  EXPECT_EQ(ModeOf(InProgram("Trevacon.BAK")), 0755);
  EXPECT_EQ(ReadFile(InProgram("LibAV/libmyutil.BAK")), "old library");
  EXPECT_EQ(StoredVersion(), "2010.1.3");
}

INSTANTIATE_TEST_SUITE_P(Refused, LinksRefused, ::testing::ValuesIn(LinkRefusals),
                         [](const ::testing::TestParamInfo<TLinkRefusal>& AInfo) { return std::string(AInfo.param.Name); });

// ---- who holds the run lock ----

namespace {

struct TLockHolder {
  const char* Name;
  std::function<bool(std::unique_ptr<TStartTidyLock>&, std::unique_ptr<Platform::TNamedMutex>&)> Hold;
  const char* BoxText;
};

void PrintTo(const TLockHolder& AHolder, std::ostream* AOut) { *AOut << AHolder.Name; }

const TLockHolder LockHolders[] = {
    {"ConvertersStart",
     [](std::unique_ptr<TStartTidyLock>& ATidy, std::unique_ptr<Platform::TNamedMutex>&) {
       ATidy = std::make_unique<TStartTidyLock>();
       return ATidy->TryAcquire();
     },
     "Orvelle Video Converter is putting the program folder in order as it starts. Click Update once its window shows."},
    {"AnotherUpdater",
     [](std::unique_ptr<TStartTidyLock>&, std::unique_ptr<Platform::TNamedMutex>& ARun) {
       ARun = std::make_unique<Platform::TNamedMutex>(UpdaterRunLockName);
       return ARun->TryAcquire();
     },
     "Another copy of the updater is already running."},
};

class RunLockHeld : public OwnFiles, public ::testing::WithParamInterface<TLockHolder> {};

}  // namespace

TEST_P(RunLockHeld, TheRunSaysWhoHoldsItAndChangesNothing) {
  InstallWithUsersFiles();
  Publish(Release());
  std::unique_ptr<TStartTidyLock> tidy;
  std::unique_ptr<Platform::TNamedMutex> run;
  ASSERT_TRUE(GetParam().Hold(tidy, run));
  const auto before = Snapshot(Program.Path());
  Start(TStart::Updater);
  EXPECT_EQ(BoxTexts(), std::vector<QString>{QString::fromLatin1(GetParam().BoxText)});
  EXPECT_TRUE(UpdateEnabled);
  EXPECT_EQ(Changes(before, Snapshot(Program.Path())), std::vector<std::string>{});
  EXPECT_EQ(StoredVersion(), "2010.1.2");

  // Once it is free, a run goes ahead.
  tidy.reset();
  run.reset();
  Boxes.clear();
  Start(TStart::Updater);
  EXPECT_EQ(BoxTexts(), std::vector<QString>{FinalQuestion});
}

INSTANTIATE_TEST_SUITE_P(Held, RunLockHeld, ::testing::ValuesIn(LockHolders),
                         [](const ::testing::TestParamInfo<TLockHolder>& AInfo) { return std::string(AInfo.param.Name); });

ORVELLE_QT_TEST_MAIN
