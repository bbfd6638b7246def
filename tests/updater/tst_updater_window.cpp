// The updater's window and run against an update server on 127.0.0.1.
#include "platform/Application.h"
#include "platform/Gauge.h"
#include "platform/SingleInstance.h"
#include "shared/FormBinding.h"
#include "shared/ImageEx.h"
#include "shared/PublicFunctionUnit.h"
#include "shared/UpdateJournal.h"
#include "tests/platform/QtTestMain.h"
#include "tests/updater/UpdaterFixture.h"
#include "updater/MainUnit.h"

#include <QFile>
#include <QHeaderView>
#include <QScreen>
#include <QMouseEvent>
#include <QTest>
#include <QTimer>
#include <QTreeWidget>
#include <csignal>
#include <sys/resource.h>
#include <sys/stat.h>

using namespace TestSupport;

namespace {

const QString FinalQuestion =
    QStringLiteral("Congratulations. Your copy is completely updated.\r\rWould you like to launch it now?");
const QString CloseQuestion = QStringLiteral("File not download Completed, Aborted") + QChar(0xFF1F);

std::string FakeConverter() { return ReadFile(ORVELLE_FAKE_TREVACON); }

int ModeOf(const fs::path& APath) {
  struct stat st {};
  return ::stat(APath.c_str(), &st) == 0 ? static_cast<int>(st.st_mode & 0777) : -1;
}

class UpdaterWindow : public UpdaterFixture {
public:
  std::unique_ptr<TMainForm> MakeForm() {
    auto form = std::make_unique<TMainForm>(QString::fromStdString(Program.Folder()));
    form->IdHTTP1.ReadTimeout = 1500;
    form->ConverterWaitTimeout = 300;
    if (Tune) Tune(*form);
    return form;
  }
  // Reads the list and runs the update, as the window's show and first activation do.
  void Run(TMainForm& AForm) {
    AForm.LoadFileList();
    Guarded([&] { AForm.UpdateFiles(); });
  }
  static TImageEx* Button(TMainForm& AForm, const char* AName) {
    return AForm.findChild<TImageEx*>(QString::fromLatin1(AName));
  }
  static QTreeWidget* Rows(TMainForm& AForm) { return AForm.findChild<QTreeWidget*>(QStringLiteral("FileListView")); }

  // The installed files before an update: a converter and a library.
  void InstallOriginals() {
    WriteFile(InProgram("Trevacon"), "old converter");
    WriteFile(InProgram("LibAV/libmyutil.so"), "old library");
  }
  void ExpectOriginalsUntouched() {
    EXPECT_EQ(ReadFile(InProgram("Trevacon")), "old converter");
    EXPECT_EQ(ReadFile(InProgram("LibAV/libmyutil.so")), "old library");
    EXPECT_FALSE(fs::exists(InProgram("Trevacon.BAK")));
    EXPECT_FALSE(fs::exists(InProgram("LibAV/libmyutil.BAK")));
    EXPECT_FALSE(fs::exists(InProgram("Readme.txt")));
    EXPECT_EQ(StoredVersion(), "2010.1.2");
    EXPECT_TRUE(NoTemporaryFiles());
  }
  // Settings of the window that a test changes before the run.
  std::function<void(TMainForm&)> Tune;

  // A body that arrives one byte every AStepMs milliseconds: never a stall, never an end.
  void ServeDripping(const std::string& AName, int AStepMs) {
    ServeAs(AName, [this, AStepMs](httplib::Response& r) {
      r.set_content_provider(1000000, "application/octet-stream",
                             [this, AStepMs](size_t, size_t, httplib::DataSink& sink) {
                               Http.HoldUntilStopped(AStepMs);
                               sink.write("r", 1);
                               return !Http.Stopping;
                             });
    });
  }
  std::vector<TListedFile> Release() const {
    return {{"File1", "Trevacon", FakeConverter(), 755},
            {"File2", "LibAV/libmyutil.so", "new library", 644},
            {"File3", "Readme.txt", "read me", 644}};
  }
};

}  // namespace

TEST_F(UpdaterWindow, AFullRunReplacesWithBackupsRecordsTheVersionAndStartsTheConverter) {
  InstallOriginals();
  Publish(Release());
  Answer = [](const Platform::TMessageBoxCall&) { return Platform::mrYes; };
  auto form = MakeForm();
  Run(*form);

  EXPECT_EQ(ReadFile(InProgram("Trevacon")), FakeConverter());
  EXPECT_EQ(ReadFile(InProgram("Trevacon.BAK")), "old converter");  // no extension: ".BAK" appended
  EXPECT_EQ(ReadFile(InProgram("LibAV/libmyutil.so")), "new library");
  EXPECT_EQ(ReadFile(InProgram("LibAV/libmyutil.BAK")), "old library");
  EXPECT_EQ(ReadFile(InProgram("Readme.txt")), "read me");
  EXPECT_FALSE(fs::exists(InProgram("Readme.BAK")));  // new file: nothing to back up
  EXPECT_EQ(ModeOf(InProgram("Trevacon")), 0755);
  EXPECT_EQ(ModeOf(InProgram("Readme.txt")), 0644);
  EXPECT_EQ(StoredVersion(), "2010.1.3");
  EXPECT_TRUE(NoTemporaryFiles());
  ASSERT_EQ(Boxes.size(), 1u);
  EXPECT_EQ(Boxes[0].Caption, QStringLiteral("Orvelle Video Converter"));
  EXPECT_EQ(Boxes[0].Text, FinalQuestion);
  EXPECT_EQ(Boxes[0].Icon, Platform::TMsgIcon::Information);
  EXPECT_EQ(Boxes[0].Buttons, Platform::TMsgButtons::YesNo);
  // On Yes the program folder's converter is started.
  EXPECT_TRUE(QTest::qWaitFor([&] { return fs::exists(InProgram("launched")); }, 30000));
}

TEST_F(UpdaterWindow, RowsShowTheNamesAndTheKilobytesReceived) {
  Publish({{"A", "small.bin", std::string(1023, 's')}, {"B", "LibAV/exact.bin", std::string(1024, 'e')}});
  auto form = MakeForm();
  form->LoadFileList();
  QTreeWidget* rows = Rows(*form);
  ASSERT_EQ(rows->topLevelItemCount(), 2);
  EXPECT_EQ(rows->headerItem()->text(0), QStringLiteral("File Name"));
  EXPECT_EQ(rows->headerItem()->text(1), QStringLiteral("Downloads"));
  EXPECT_EQ(rows->topLevelItem(1)->text(0), QStringLiteral("LibAV/exact.bin"));
  EXPECT_EQ(rows->topLevelItem(0)->text(1), QString());
  EXPECT_EQ(form->EntryList().size(), 2);
  EXPECT_EQ(form->NewVersion(), QStringLiteral("2010.1.3"));
  Guarded([&] { form->UpdateFiles(); });  // final question answered No
  EXPECT_EQ(rows->topLevelItem(0)->text(1), QStringLiteral("0 KB"));
  EXPECT_EQ(rows->topLevelItem(1)->text(1), QStringLiteral("1 KB"));
  auto* gauge = form->findChild<Platform::TGauge*>(QStringLiteral("PB_Whole"));
  EXPECT_EQ(gauge->MaxValue(), 1024);
  EXPECT_EQ(gauge->Progress(), 1024);
  EXPECT_EQ(StoredVersion(), "2010.1.3");  // No still leaves the version recorded
  EXPECT_FALSE(fs::exists(InProgram("launched")));
}

TEST_F(UpdaterWindow, AListSavedWithAByteOrderMarkIsReadFromItsFirstSection) {
  InstallOriginals();
  Publish(Release());
  // The maker's editor put a UTF-8 byte order mark before "[Version]"; the signature covers it.
  const std::string marked = "\xEF\xBB\xBF" + ReadFile(InProgram("Update.ini"));
  WriteFile(InProgram("Update.ini"), marked);
  WriteFile(InProgram("Update.ini.sig"), Maker.Sign(marked));
  auto form = MakeForm();
  Run(*form);
  EXPECT_EQ(form->NewVersion(), QStringLiteral("2010.1.3"));
  EXPECT_EQ(BoxTexts(), std::vector<QString>{FinalQuestion});
  EXPECT_EQ(ReadFile(InProgram("LibAV/libmyutil.so")), "new library");
  EXPECT_EQ(StoredVersion(), "2010.1.3");
}

TEST_F(UpdaterWindow, AVerifiedListWithoutFilesRecordsTheVersionAndAsks) {
  Publish({});
  auto form = MakeForm();
  Run(*form);
  EXPECT_EQ(Rows(*form)->topLevelItemCount(), 0);
  EXPECT_EQ(BoxTexts(), std::vector<QString>{FinalQuestion});
  EXPECT_EQ(StoredVersion(), "2010.1.3");
}

// ---- attacks: nothing is installed and the installed files stay as they were ----

struct TAttack {
  const char* Name;
  std::function<void(UpdaterWindow&, std::vector<TListedFile>&)> Prepare;  // before the list is published
  std::function<void(UpdaterWindow&)> After;                              // after (re-signing, serving)
  const char* BoxText;  // part of the error box's text, or nullptr for a silent abort
};

void PrintTo(const TAttack& AAttack, std::ostream* AOut) { *AOut << AAttack.Name; }

class UpdaterAttack : public UpdaterWindow, public ::testing::WithParamInterface<TAttack> {};

TEST_P(UpdaterAttack, IsRefusedWithNothingInstalled) {
  InstallOriginals();
  fs::create_directories(Program.Path() / "outside");
  WriteFile(Program.Path() / "outside/keep", "outside file");
  std::vector<TListedFile> files = Release();
  if (GetParam().Prepare) GetParam().Prepare(*this, files);
  Publish(files);
  if (GetParam().After) GetParam().After(*this);
  auto form = MakeForm();
  Run(*form);
  if (fs::exists(InProgram("Readme.txt/inside"))) fs::remove_all(InProgram("Readme.txt"));  // left as it was
  ExpectOriginalsUntouched();
  EXPECT_EQ(ReadFile(Program.Path() / "outside/keep"), "outside file");
  EXPECT_FALSE(fs::exists(Program.Path() / "evil"));
  if (GetParam().BoxText) {
    ASSERT_EQ(Boxes.size(), 1u);
    EXPECT_TRUE(Boxes[0].Text.contains(QString::fromLatin1(GetParam().BoxText))) << Boxes[0].Text.toStdString();
    EXPECT_EQ(Boxes[0].Icon, Platform::TMsgIcon::Error);
    EXPECT_EQ(Boxes[0].Caption, Platform::ApplicationTitle());
  } else {
    EXPECT_TRUE(Boxes.empty()) << Boxes[0].Text.toStdString();
  }
}

namespace {

void AddEntry(std::vector<TListedFile>& AFiles, const std::string& AName) {
  AFiles.push_back({"Bad", AName, "evil", 644});
}

void ReSignWith(UpdaterWindow& T, const TKeyPair& AKey) {
  const std::string text = ReadFile(T.Program.Path() / "Update.ini");
  WriteFile(T.Program.Path() / "Update.ini.sig", AKey.Sign(text));
}

const TAttack Attacks[] = {
    {"BytesDifferFromTheSignedHash", nullptr,
     [](UpdaterWindow& T) {
       T.ServeAs("LibAV/libmyutil.so", [](httplib::Response& r) {
         r.set_content("NEW library", "application/octet-stream");  // same size, other bytes
       });
     },
     nullptr},
    {"ListSignedWithAnotherKey", nullptr,
     [](UpdaterWindow& T) {
       static const TKeyPair other;
       ReSignWith(T, other);
     },
     "The update list's signature is not valid."},
    {"UnsignedList", nullptr,
     [](UpdaterWindow& T) { fs::remove(T.Program.Path() / "Update.ini.sig"); },
     "The update list is not signed."},
    {"ListEditedAfterSigning", nullptr,
     [](UpdaterWindow& T) {
       const fs::path list = T.Program.Path() / "Update.ini";
       WriteFile(list, ReadFile(list) + "[HTTP]\r\nMore=x\r\n");
     },
     "The update list's signature is not valid."},
    {"OlderVersion", nullptr,
     [](UpdaterWindow& T) {
       auto& A = T;
       const std::string text = A.ListText(A.Release(), "2010.1.1");
       WriteFile(A.Program.Path() / "Update.ini", text);
       ReSignWith(A, A.Maker);
     },
     "not newer"},
    {"ClimbsOut", [](UpdaterWindow&, std::vector<TListedFile>& f) { AddEntry(f, "../evil"); }, nullptr, "cannot be installed"},
    {"AbsoluteName", [](UpdaterWindow&, std::vector<TListedFile>& f) { AddEntry(f, "/tmp/evil"); }, nullptr,
     "cannot be installed"},
    {"EncodedDots", [](UpdaterWindow&, std::vector<TListedFile>& f) { AddEntry(f, "%2e%2e/evil"); }, nullptr,
     "cannot be installed"},
    {"Backslash", [](UpdaterWindow&, std::vector<TListedFile>& f) { AddEntry(f, "..\\evil"); }, nullptr,
     "cannot be installed"},
    {"SymlinkedFolder",
     [](UpdaterWindow& T, std::vector<TListedFile>& f) {
       auto& A = T;
       fs::create_directory_symlink(A.Program.Path() / "outside", A.Program.Path() / "Plugins");
       AddEntry(f, "Plugins/keep");
     },
     nullptr, "symbolic link"},
    {"AddressOutsideTheUpdateFolder",
     [](UpdaterWindow& T, std::vector<TListedFile>& f) {
       f.push_back({"Bad", T.Http.Base() + "/other/Trevacon", "evil", 644});
     },
     nullptr, "outside the update folder"},
    {"RedirectToAnotherFolder", nullptr,
     [](UpdaterWindow& T) {
       T.ServeAs("Readme.txt", [](httplib::Response& r) { r.set_redirect("/other/Readme.txt"); });
     },
     nullptr},
    {"ServerStopsSending", nullptr,
     [](UpdaterWindow& T) {
       auto& A = T;
       A.ServeAs("Readme.txt", [&A](httplib::Response& r) {
         r.set_content_provider(7, "application/octet-stream", [&A](size_t, size_t, httplib::DataSink& sink) {
           sink.write("rea", 3);
           A.Http.HoldUntilStopped(20000);
           return false;
         });
       });
     },
     nullptr},
    {"BodyLargerThanSigned", nullptr,
     [](UpdaterWindow& T) {
       T.ServeAs("Readme.txt", [](httplib::Response& r) {
         r.set_content("read me and then some more", "application/octet-stream");
       });
     },
     nullptr},
    {"MissingList", nullptr,
     [](UpdaterWindow& T) { fs::remove(T.Program.Path() / "Update.ini"); },
     "The update list is missing."},
    {"SignatureOneByteTooLong", nullptr,
     [](UpdaterWindow& T) {
       const std::string text = ReadFile(T.Program.Path() / "Update.ini");
       WriteFile(T.Program.Path() / "Update.ini.sig", T.Maker.Sign(text) + "x");
     },
     "The update list's signature is not valid."},
    {"FolderAtAFilesName",
     [](UpdaterWindow& T, std::vector<TListedFile>&) { fs::create_directories(T.InProgram("Readme.txt/inside")); },
     nullptr, "a folder stands at the file's name"},
    {"ServerDripsPastTheDeadline", nullptr,
     [](UpdaterWindow& T) {
       T.ServeDripping("Readme.txt", 100);
       T.Tune = [](TMainForm& F) { F.DownloadTimeBase = 800; };
     },
     nullptr},
    {"ServerDripsBelowTheMinimumSpeed", nullptr,
     [](UpdaterWindow& T) {
       T.ServeDripping("Readme.txt", 100);
       T.Tune = [](TMainForm& F) {
         F.MinimumSpeed = 1000;
         F.MinimumSpeedTime = 800;
       };
     },
     nullptr},
};

}  // namespace

INSTANTIATE_TEST_SUITE_P(Refused, UpdaterAttack, ::testing::ValuesIn(Attacks),
                         [](const ::testing::TestParamInfo<TAttack>& AInfo) { return std::string(AInfo.param.Name); });

// ---- backups ----

TEST_F(UpdaterWindow, AFailedBackupPutsEveryReplacedRowBackAndARetryInstallsAll) {
  InstallOriginals();
  WriteFile(InProgram("Readme.txt"), "old read me");
  fs::create_directories(InProgram("Trevacon.BAK/in-the-way"));  // the backup cannot be made
  std::vector<TListedFile> files = Release();
  std::swap(files[0], files[2]);  // Readme.txt first, then the library, then the converter
  Publish(files);
  auto form = MakeForm();
  Run(*form);
  // The system's reason follows, so that the user can tell what stands in the way.
  ASSERT_EQ(BoxTexts(), std::vector<QString>{QStringLiteral("Unable to create backup file. Trevacon.BAK: File exists.")});
  EXPECT_TRUE(Button(*form, "btn_Update")->isEnabled());
  // No half-installed release: the rows before the failed one hold their old files again.
  EXPECT_EQ(ReadFile(InProgram("Trevacon")), "old converter");
  EXPECT_EQ(ReadFile(InProgram("Readme.txt")), "old read me");
  EXPECT_EQ(ReadFile(InProgram("LibAV/libmyutil.so")), "old library");
  EXPECT_FALSE(fs::exists(InProgram(".vlUpdate.journal")));
  EXPECT_EQ(StoredVersion(), "2010.1.2");
  EXPECT_TRUE(NoTemporaryFiles());

  // The Update button runs again from the first row; the file already installed keeps its backup.
  fs::remove_all(InProgram("Trevacon.BAK"));
  Boxes.clear();
  QTest::mouseClick(Button(*form, "btn_Update"), Qt::LeftButton, {}, QPoint(5, 5));
  ASSERT_EQ(BoxTexts(), std::vector<QString>{FinalQuestion});
  EXPECT_EQ(ReadFile(InProgram("Readme.BAK")), "old read me");
  EXPECT_EQ(ReadFile(InProgram("Trevacon.BAK")), "old converter");
  EXPECT_EQ(ReadFile(InProgram("Trevacon")), FakeConverter());
  EXPECT_EQ(StoredVersion(), "2010.1.3");
}

TEST_F(UpdaterWindow, ClosingAfterAFailedBackupAsksNothing) {
  InstallOriginals();
  fs::create_directories(InProgram("Trevacon.BAK/in-the-way"));
  Publish(Release());
  auto form = MakeForm();
  Run(*form);
  Boxes.clear();
  form->show();
  EXPECT_TRUE(form->close());
  EXPECT_TRUE(Boxes.empty());
}

TEST_F(UpdaterWindow, ARunningConverterIsWaitedForAndNothingReplacedUnderIt) {
  InstallOriginals();
  Publish(Release());
  Platform::TNamedMutex converter(ConverterLockName, SettingsFolder());
  ASSERT_TRUE(converter.TryAcquire());
  auto form = MakeForm();
  Run(*form);
  ExpectOriginalsUntouched();
  ASSERT_EQ(Boxes.size(), 1u);
  EXPECT_TRUE(Boxes[0].Text.contains(QStringLiteral("still running")));
  EXPECT_TRUE(Button(*form, "btn_Update")->isEnabled());
}

// ---- a run stopped in the middle of its swap, as a kill would stop it ----

namespace {

struct TSimulatedKill {};

struct TStopPoint {
  const char* Name;
  TInstallStep Step;
  int Row;
  bool NewReleaseAfter;  // every file was already in place: the next start completes the install
};

void PrintTo(const TStopPoint& APoint, std::ostream* AOut) { *AOut << APoint.Name; }

const TStopPoint StopPoints[] = {
    {"JournalWritten", TInstallStep::JournalWritten, -1, false},
    {"ConverterBackedUp", TInstallStep::BackupMade, 0, false},
    {"ConverterReplaced", TInstallStep::Replaced, 0, false},
    {"LibraryBackedUp", TInstallStep::BackupMade, 1, false},
    {"LibraryReplaced", TInstallStep::Replaced, 1, false},
    {"NewFileNamed", TInstallStep::Replaced, 2, true},
};

// The next start is vlUpdate's (true) or the converter's (false).
class UpdaterCrash : public UpdaterWindow, public ::testing::WithParamInterface<std::tuple<TStopPoint, bool>> {};

}  // namespace

TEST_P(UpdaterCrash, TheNextStartLeavesTheOldReleaseOrTheNewOneNeverAMix) {
  const auto& [point, restartUpdater] = GetParam();
  InstallOriginals();
  Publish(Release());
  Tune = [&](TMainForm& F) {
    F.OnInstallStep = [&](TInstallStep AStep, int ARow) {
      if (AStep == point.Step && ARow == point.Row) throw TSimulatedKill();
    };
  };
  {
    auto form = MakeForm();
    form->LoadFileList();
    EXPECT_THROW(form->UpdateFiles(), TSimulatedKill);
  }
  // However it was stopped, the installed names were never absent.
  EXPECT_TRUE(fs::is_regular_file(InProgram("Trevacon")));
  EXPECT_TRUE(fs::is_regular_file(InProgram("LibAV/libmyutil.so")));
  ASSERT_TRUE(fs::exists(InProgram(".vlUpdate.journal")));
  WriteFile(InProgram(".vlUpdate-leftbykill01"), "partial");

  Tune = nullptr;
  if (restartUpdater)
    MakeForm();
  else
    RemoveUpdateLeftovers(QString::fromStdString(Program.Folder()));  // as the converter's start does
  EXPECT_FALSE(fs::exists(InProgram(".vlUpdate.journal")));
  // The converter's start also removes the temporary files; the updater's own start leaves them to its run.
  EXPECT_EQ(fs::exists(InProgram(".vlUpdate-leftbykill01")), restartUpdater);
  if (point.NewReleaseAfter) {
    EXPECT_EQ(ReadFile(InProgram("Trevacon")), FakeConverter());
    EXPECT_EQ(ReadFile(InProgram("LibAV/libmyutil.so")), "new library");
    EXPECT_EQ(ReadFile(InProgram("Readme.txt")), "read me");
    EXPECT_EQ(ReadFile(InProgram("Trevacon.BAK")), "old converter");
    EXPECT_EQ(StoredVersion(), "2010.1.3");
  } else {
    fs::remove(InProgram(".vlUpdate-leftbykill01"));
    ExpectOriginalsUntouched();
  }
}

INSTANTIATE_TEST_SUITE_P(Stopped, UpdaterCrash, ::testing::Combine(::testing::ValuesIn(StopPoints), ::testing::Bool()),
                         [](const ::testing::TestParamInfo<std::tuple<TStopPoint, bool>>& AInfo) {
                           return std::string(std::get<0>(AInfo.param).Name) +
                                  (std::get<1>(AInfo.param) ? "_UpdaterStarts" : "_ConverterStarts");
                         });

TEST_F(UpdaterWindow, ARunRemovesTheTemporaryFilesOfKilledRuns) {
  InstallOriginals();
  WriteFile(InProgram(".vlUpdate-abc123ghi789"), "left by a killed run");
  WriteFile(InProgram("LibAV/.vlUpdate-def456jkl012"), "left by a killed run");
  Publish(Release());
  auto form = MakeForm();
  Run(*form);
  EXPECT_EQ(BoxTexts(), std::vector<QString>{FinalQuestion});
  EXPECT_TRUE(NoTemporaryFiles());
}

TEST_F(UpdaterWindow, AnAbandonedRunTakesAwayTheFoldersItMade) {
  InstallOriginals();
  std::vector<TListedFile> files = Release();
  files.push_back({"File4", "Plugins/Video/codec.so", "codec", 644});
  Publish(files);
  ServeAs("Plugins/Video/codec.so", [](httplib::Response& r) { r.status = 404; });
  auto form = MakeForm();
  Run(*form);
  EXPECT_TRUE(Boxes.empty());
  ExpectOriginalsUntouched();
  EXPECT_FALSE(fs::exists(InProgram("Plugins")));
  EXPECT_TRUE(fs::is_directory(InProgram("LibAV")));  // a folder that was there stays
  EXPECT_FALSE(fs::exists(InProgram(Updater::MadeFoldersName)));
}

TEST_F(UpdaterWindow, ARunThatInstallsIntoNewFoldersKeepsThemAndDropsTheirNote) {
  InstallOriginals();
  std::vector<TListedFile> files = Release();
  files.push_back({"File4", "Plugins/Video/codec.so", "codec", 644});
  Publish(files);
  auto form = MakeForm();
  Run(*form);
  EXPECT_EQ(BoxTexts(), std::vector<QString>{FinalQuestion});
  EXPECT_EQ(ReadFile(InProgram("Plugins/Video/codec.so")), "codec");
  EXPECT_FALSE(fs::exists(InProgram(Updater::MadeFoldersName)));
  // The next start of the converter finds nothing to take away.
  RemoveUpdateLeftovers(QString::fromStdString(Program.Folder()));
  EXPECT_EQ(ReadFile(InProgram("Plugins/Video/codec.so")), "codec");
}

TEST_F(UpdaterWindow, AFullDiskDuringADownloadIsSaid) {
  InstallOriginals();
  std::vector<TListedFile> files = Release();
  files[2].Content = std::string(512 * 1024, 'r');
  Publish(files);
  // The largest file this process may write stands in for the disk's free room.
  rlimit saved {};
  ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &saved), 0);
  const auto previous = std::signal(SIGXFSZ, SIG_IGN);
  rlimit small = saved;
  small.rlim_cur = 128 * 1024;
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
  auto form = MakeForm();
  Run(*form);
  ::setrlimit(RLIMIT_FSIZE, &saved);
  std::signal(SIGXFSZ, previous);
  ASSERT_EQ(Boxes.size(), 1u);
  EXPECT_TRUE(Boxes[0].Text.startsWith(QStringLiteral("Unable to write "))) << Boxes[0].Text.toStdString();
  EXPECT_EQ(Boxes[0].Icon, Platform::TMsgIcon::Error);
  ExpectOriginalsUntouched();
}

TEST_F(UpdaterWindow, AFailedVersionWriteAfterEveryFileIsInPlaceAsksNothingOnClose) {
  InstallOriginals();
  Publish(Release());
  // The settings file turns into a folder once the last file is in place: the write must fail.
  Tune = [&](TMainForm& F) {
    F.OnInstallStep = [&](TInstallStep AStep, int ARow) {
      if (AStep == TInstallStep::Replaced && ARow == 2) {
        fs::remove(SettingsFile());
        fs::create_directories(SettingsFile());
      }
    };
  };
  auto form = MakeForm();
  Run(*form);
  ASSERT_EQ(Boxes.size(), 1u);
  EXPECT_EQ(Boxes[0].Icon, Platform::TMsgIcon::Error);
  EXPECT_EQ(ReadFile(InProgram("Trevacon")), FakeConverter());
  form->show();
  EXPECT_TRUE(form->close());
  EXPECT_EQ(Boxes.size(), 1u);  // no "File not download Completed" question
  form.reset();

  // The journal stays, and the next start records the version.
  fs::remove_all(SettingsFile());
  WriteFile(SettingsFile(), "[General]\nVersion=2010.1.2\n");
  Tune = nullptr;
  MakeForm();
  EXPECT_EQ(StoredVersion(), "2010.1.3");
  EXPECT_FALSE(fs::exists(InProgram(".vlUpdate.journal")));
}

TEST_F(UpdaterWindow, AnOldSignedListReplayedIsNoUpdate) {
  InstallOriginals();
  WriteFile(SettingsFile(), "[General]\nVersion=2010.1.10\nUpdateServer=" + Http.Base() + "\n");
  Publish(Release(), "2010.1.9");
  auto form = MakeForm();
  Run(*form);
  ASSERT_EQ(Boxes.size(), 1u);
  EXPECT_TRUE(Boxes[0].Text.contains(QStringLiteral("not newer"))) << Boxes[0].Text.toStdString();
  EXPECT_EQ(ReadFile(InProgram("Trevacon")), "old converter");
  EXPECT_EQ(StoredVersion(), "2010.1.10");
  EXPECT_EQ(Requests, 0);
}

TEST_F(UpdaterWindow, AJournalThatCannotBePutRightIsNeverWrittenOver) {
  InstallOriginals();
  Publish(Release());
  // A row's folder became a link: neither start may walk through it, so the journal stays.
  fs::create_directories(Program.Path() / "outside");
  fs::create_directory_symlink(Program.Path() / "outside", Program.Path() / "Plugins");
  Updater::TJournal journal;
  journal.NewVersion = "2010.1.3";
  journal.Rows = {{"Plugins/x.so", "Plugins/x.BAK", ".vlUpdate-a", false, Platform::Sha256Hex("x"), 1}};
  std::string error;
  ASSERT_TRUE(Updater::WriteJournal(Program.Folder(), journal, error)) << error;
  const std::string before = ReadFile(InProgram(".vlUpdate.journal"));
  auto form = MakeForm();
  Run(*form);
  ASSERT_EQ(Boxes.size(), 1u);
  EXPECT_TRUE(Boxes[0].Text.contains(QStringLiteral("could not be put right"))) << Boxes[0].Text.toStdString();
  EXPECT_EQ(ReadFile(InProgram(".vlUpdate.journal")), before);
  fs::remove(Program.Path() / "Plugins");
  ExpectOriginalsUntouched();
}

TEST_F(UpdaterWindow, TheWindowOpensCentredOnTheScreen) {
  auto form = MakeForm();
  form->show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(form.get()));
  const QRect screen = form->screen()->geometry();
  EXPECT_LE((form->frameGeometry().center() - screen.center()).manhattanLength(), 2)
      << form->frameGeometry().center().x() << "," << form->frameGeometry().center().y();
}

// ---- the close question during a run ----

class UpdaterClose : public UpdaterWindow {
public:
  // Closes the window while the run downloads, answers the question with Yes, and expects the
  // run abandoned with nothing installed.
  std::unique_ptr<TMainForm> CloseDuringTheRunAndAnswerYes() {
    auto form = MakeForm();
    Answer = [](const Platform::TMessageBoxCall&) { return Platform::mrYes; };
    form->show();
    QTimer closer;
    CloseOnceDownloading(*form, closer);
    Run(*form);
    EXPECT_EQ(BoxTexts(), std::vector<QString>{CloseQuestion});
    EXPECT_FALSE(form->Running());
    ExpectOriginalsUntouched();
    return form;
  }
  // Closes the window, from the run's own event handling, once the run is downloading the
  // converter's file.
  void CloseOnceDownloading(TMainForm& AForm, QTimer& ACloser) {
    ACloser.setInterval(0);
    QObject::connect(&ACloser, &QTimer::timeout, [&] {
      if (!Downloading || !AForm.Running()) return;
      ACloser.stop();
      AForm.close();
    });
    ACloser.start();
  }
  // The server has begun to send the converter's file.
  std::atomic<bool> Downloading{false};
  // The converter's file arrives slowly, so that the window is closed while it downloads.
  void PublishSlowly() {
    InstallOriginals();
    Publish(Release());
    ServeAs("Trevacon", [this](httplib::Response& r) {
      const std::string body = FakeConverter();
      r.set_content_provider(body.size(), "application/octet-stream",
                             [this, body](size_t offset, size_t, httplib::DataSink& sink) {
                               Downloading = true;
                               Http.HoldUntilStopped(20);
                               const size_t n = std::min<size_t>(4096, body.size() - offset);
                               sink.write(body.data() + offset, n);
                               return true;
                             });
    });
  }
};

TEST_F(UpdaterClose, AnsweringNoLetsTheRunGoOn) {
  PublishSlowly();
  auto form = MakeForm();
  Answer = [](const Platform::TMessageBoxCall&) { return Platform::mrNo; };
  form->show();
  QTimer closer;
  CloseOnceDownloading(*form, closer);
  Run(*form);
  ASSERT_EQ(Boxes.size(), 2u);
  EXPECT_EQ(Boxes[0].Text, CloseQuestion);
  EXPECT_EQ(Boxes[0].Caption, Platform::ApplicationTitle());
  EXPECT_EQ(Boxes[0].Icon, Platform::TMsgIcon::Question);
  EXPECT_EQ(Boxes[1].Text, FinalQuestion);
  EXPECT_EQ(ReadFile(InProgram("Trevacon")), FakeConverter());
  EXPECT_EQ(StoredVersion(), "2010.1.3");
}

TEST_F(UpdaterClose, AnsweringYesAbandonsTheRunWithNothingInstalled) {
  PublishSlowly();
  const auto form = CloseDuringTheRunAndAnswerYes();
  EXPECT_FALSE(form->isVisible());
}

TEST_F(UpdaterClose, TheWindowCanBeClosedWhileAServerSendsNothing) {
  InstallOriginals();
  Publish(Release());
  ServeAs("Trevacon", [this](httplib::Response& r) {
    r.set_content_provider(1000, "application/octet-stream", [this](size_t, size_t, httplib::DataSink&) {
      Downloading = true;
      Http.HoldUntilStopped(20000);
      return false;
    });
  });
  Tune = [](TMainForm& F) { F.IdHTTP1.ReadTimeout = 20000; };
  CloseDuringTheRunAndAnswerYes();
}

// ---- the window itself ----

TEST_F(UpdaterWindow, ShowingReadsTheListAndTheFirstActivationRunsOnce) {
  Publish({{"A", "Readme.txt", "read me"}});
  auto form = MakeForm();
  form->show();
  form->activateWindow();
  ASSERT_TRUE(QTest::qWaitFor([&] { return !Boxes.empty(); }, 30000));
  EXPECT_EQ(Rows(*form)->topLevelItemCount(), 1);
  EXPECT_EQ(Boxes[0].Text, FinalQuestion);
  QEvent again(QEvent::WindowActivate);
  QCoreApplication::sendEvent(form.get(), &again);
  // What the activation queued has been handled by the time this comes.
  bool handled = false;
  QTimer::singleShot(0, form.get(), [&] { handled = true; });
  ASSERT_TRUE(QTest::qWaitFor([&] { return handled; }, 30000));
  EXPECT_FALSE(form->Running());
  EXPECT_EQ(Boxes.size(), 1u);
}

TEST_F(UpdaterWindow, ControlsAndPicturesAreInPlace) {
  for (const QString& name : TMainForm::PictureNames()) {
    EXPECT_TRUE(QFile::exists(name)) << name.toStdString();
    EXPECT_FALSE(QPixmap(name).isNull()) << name.toStdString();
  }
  auto form = MakeForm();
  EXPECT_EQ(form->size(), QSize(397, 251));
  EXPECT_TRUE(form->windowFlags() & Qt::FramelessWindowHint);
  EXPECT_EQ(form->windowTitle(), QStringLiteral("Velmora Update"));
  EXPECT_EQ(form->ImageList1().Count(), 4);
  EXPECT_EQ(form->ImageList1().Picture(3).size(), QSize(88, 23));
  EXPECT_EQ(form->ImageList2().Count(), 4);
  EXPECT_EQ(form->ImageList2().Picture(0).size(), QSize(24, 14));
  const std::tuple<const char*, QRect> places[] = {{"MinBtn", {343, 2, 24, 14}},
                                                   {"CloseBtn", {367, 2, 25, 14}},
                                                   {"btn_Update", {209, 22, 88, 23}},
                                                   {"Btn_Cancel", {305, 22, 88, 23}}};
  for (const auto& [name, place] : places) {
    TImageEx* b = Button(*form, name);
    ASSERT_NE(b, nullptr) << name;
    EXPECT_EQ(b->geometry(), place) << name;
  }
  auto* gauge = form->findChild<Platform::TGauge*>(QStringLiteral("PB_Whole"));
  ASSERT_NE(gauge, nullptr);
  EXPECT_EQ(gauge->geometry(), QRect(2, 2, 392, 9));
  EXPECT_EQ(gauge->ForeColor(), QColor(38, 111, 254));
  EXPECT_EQ(gauge->MaxValue(), 100);
  EXPECT_EQ(Rows(*form)->header()->sectionSize(0), 278);
  EXPECT_EQ(Rows(*form)->header()->sectionSize(1), 80);
}

TEST_F(UpdaterWindow, ButtonsTakeTheirHoverLooksFromTheImageLists) {
  auto form = MakeForm();
  form->show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(form.get()));
  const auto shows = [&](const char* AName, const Platform::TImageList& AList, int AIndex) {
    return Button(*form, AName)->pixmap().toImage() == AList.Picture(AIndex).toImage();
  };
  EXPECT_TRUE(shows("Btn_Cancel", form->ImageList1(), 2));
  QTest::mouseMove(form.get(), QPoint(320, 22 + 177 + 30));  // onto the Close button
  EXPECT_TRUE(shows("Btn_Cancel", form->ImageList1(), 3));
  QTest::mouseMove(form.get(), QPoint(20, 100));
  EXPECT_TRUE(shows("Btn_Cancel", form->ImageList1(), 2));
  QTest::mouseMove(form.get(), QPoint(350, 8));  // onto the minimise button
  EXPECT_TRUE(shows("MinBtn", form->ImageList2(), 1));
  QTest::mouseMove(form.get(), QPoint(20, 100));
  EXPECT_TRUE(shows("MinBtn", form->ImageList2(), 0));
  EXPECT_TRUE(shows("btn_Update", form->ImageList1(), 0));
}

TEST_F(UpdaterWindow, OnlyTheLeftButtonOnTheTitleStripMovesTheWindow) {
  auto form = MakeForm();
  form->move(100, 100);
  form->show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(form.get()));
  QWidget* strip = form->findChild<QWidget*>(QStringLiteral("TopPanel"));
  const QPoint start = form->pos();
  QTest::mousePress(strip, Qt::RightButton, {}, QPoint(100, 10));
  QTest::mouseMove(strip, QPoint(150, 30));
  QTest::mouseRelease(strip, Qt::RightButton, {}, QPoint(150, 30));
  EXPECT_EQ(form->pos(), start);
  QTest::mousePress(strip, Qt::LeftButton, {}, QPoint(100, 10));
  QMouseEvent drag(QEvent::MouseMove, QPointF(140, 30), strip->mapToGlobal(QPointF(140, 30)), Qt::NoButton,
                   Qt::LeftButton, Qt::NoModifier);
  QCoreApplication::sendEvent(strip, &drag);
  QTest::mouseRelease(strip, Qt::LeftButton, {}, QPoint(140, 30));
  EXPECT_EQ(form->pos(), start + QPoint(40, 20));  // as far as the mouse went
}

ORVELLE_QT_TEST_MAIN
