// The update check against an update server on 127.0.0.1: only a list signed by the trusted key
// and newer than the installed version is offered, and the hand-over needs a started updater.
#include "app/DMUnit.h"
#include "app/ShowLiveUpdateUnit.h"
#include "platform/Registry.h"
#include "shared/PublicFunctionUnit.h"
#include "shared/UpdateJournal.h"
#include "shared/UpdateList.h"
#include "shared/VersionCompare.h"
#include "tests/app/TrevaconTestSupport.h"
#include "tests/platform/TestDripServer.h"
#include "tests/updater/UpdaterFixture.h"

#include <QTimer>

#include <filesystem>

namespace {

using TrevaconTest::TBoxRecorder;

const QString NoUpdates = QStringLiteral("There are no updates available at this time.\r"
                                         "Your Orvelle Video Converter is up-to-date.");
const QString Offer = QStringLiteral(
    "A newer version of Orvelle Video Converter is available, Velmora will shut down to install the newer "
    "version.\rWould you like to update now?");

class UpdateCheckTest : public ::testing::Test {
protected:
  void SetUp() override {
    std::filesystem::remove(TestSupport::SettingsFile());
    AppSettings = TMyRegistryInfo{};
    AppSettings.CheckUpdate = false;
    Platform::TRegistry reg;
    ASSERT_TRUE(reg.OpenKey(QString::fromLatin1(SettingsKey), true));
    reg.WriteString("UpdateServer", QString::fromStdString(Server.Base()));
    reg.WriteString("Version", "2010.1.9");
    TestSupport::WriteFile(Program.Path() / Platform::UpdatePublicKeyName, Maker.PublicHex());
    Server.Server.Get(R"(/products/multimedia/orvelle-video-converter/update/(.*))",
                      [this](const httplib::Request& ARequest, httplib::Response& AResponse) {
                        std::lock_guard<std::mutex> lock(FilesLock);
                        auto it = Files.find(ARequest.matches[1].str());
                        if (it == Files.end()) {
                          AResponse.status = 404;
                          return;
                        }
                        AResponse.set_content(it->second, "application/octet-stream");
                      });
    DM = new TDM();
    DM->ProgramFolder = QString::fromStdString(Program.Folder());
  }
  void TearDown() override { delete DM; }

  // Publishes a list of version AVer, signed by the trusted key unless told otherwise.
  void Publish(const std::string& AVer, bool ASigned = true, bool AForeignKey = false) {
    const std::string list = "[Version]\r\nVer=" + AVer + "\r\n[HTTP]\r\n[SHA256]\r\n";
    std::lock_guard<std::mutex> lock(FilesLock);
    Files.clear();
    Files["Update.ini"] = list;
    if (ASigned) Files["Update.ini.sig"] = AForeignKey ? TestSupport::TKeyPair().Sign(list) : Maker.Sign(list);
  }

  TestSupport::TTestHttpServer Server;
  TestSupport::TTempDir Program;
  TestSupport::TKeyPair Maker;
  std::mutex FilesLock;
  std::map<std::string, std::string> Files;
};

// The converter decides with the one version order that the updater also uses (its table of cases
// is in the updater's tests).
TEST(UpdateVersionTest, PartsCompareAsNumbers) {
  EXPECT_TRUE(IsNewerVersion("2010.1.10", "2010.1.9"));
  EXPECT_FALSE(IsNewerVersion("2010.1.2", "2010.1.10"));
  EXPECT_FALSE(IsNewerVersion("2010.1.2", "2010.1.2"));
  EXPECT_TRUE(IsNewerVersion("2010.1.2.1", "2010.1.2"));
  EXPECT_TRUE(IsNewerVersion("1", ""));
  EXPECT_FALSE(IsNewerVersion("", ""));
}

TEST_F(UpdateCheckTest, OnlyASignedNewerListIsOffered) {
  struct {
    const char* Ver;
    bool Signed, Foreign, Offered;
  } cases[] = {
      {"2010.2.0", true, false, true},    {"2010.1.10", true, false, true},  {"2010.1.9", true, false, false},
      {"2010.1.8", true, false, false},
      {"2011.1.0", false, false, false},  {"2011.1.0", true, true, false},   {"", true, false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.Ver) + (c.Signed ? " signed" : " unsigned") + (c.Foreign ? " by another key" : ""));
    Publish(c.Ver, c.Signed, c.Foreign);
    EXPECT_EQ(DM->IsNewerVersionAvailable(), c.Offered) << DM->LastCheckError.toStdString();
    TBoxRecorder boxes;
    boxes.Answer = Platform::mrNo;
    DM->CheckForUpdate(true);
    ASSERT_EQ(boxes.Calls.size(), 1u);
    EXPECT_EQ(boxes.Calls[0].Text, c.Offered ? Offer : NoUpdates);
    EXPECT_EQ(boxes.Calls[0].Caption, "Orvelle Video Converter");
    EXPECT_EQ(boxes.Calls[0].Icon, Platform::TMsgIcon::Information);
    EXPECT_EQ(ShowLiveUpdateForm, nullptr);  // the wait window is gone
    EXPECT_FALSE(DM->ExitRequested());
  }
  // A silent check shows nothing when there is nothing newer.
  Publish("2010.1.9");
  TBoxRecorder boxes;
  DM->CheckForUpdate(false);
  EXPECT_TRUE(boxes.Calls.empty());
}

TEST_F(UpdateCheckTest, YesStartsTheUpdaterAndEndsOnlyThen) {
  Publish("2010.2.0");
  TBoxRecorder boxes;
  boxes.Answer = Platform::mrYes;
  // No updater in the program folder: the converter says so and goes on.
  DM->CheckForUpdate(false);
  ASSERT_EQ(boxes.Calls.size(), 2u);
  EXPECT_EQ(boxes.Calls[1].Icon, Platform::TMsgIcon::Error);
  EXPECT_FALSE(DM->ExitRequested());

  const auto marker = Program.Path() / "started";
  TestSupport::WriteFile(Program.Path() / "vlUpdate", "#!/bin/sh\ntouch \"" + marker.string() + "\"\n");
  std::filesystem::permissions(Program.Path() / "vlUpdate", std::filesystem::perms::owner_all);
  DM->CheckForUpdate(false);
  EXPECT_TRUE(DM->ExitRequested());
  EXPECT_TRUE(TrevaconTest::WaitFor([&] { return std::filesystem::exists(marker); }));
}

TEST_F(UpdateCheckTest, UnreachableServerMeansNoUpdate) {
  Platform::TRegistry reg;
  ASSERT_TRUE(reg.OpenKey(QString::fromLatin1(SettingsKey), false));
  reg.WriteString("UpdateServer", "http://127.0.0.1:1");
  TBoxRecorder boxes;
  DM->CheckForUpdate(true);
  ASSERT_EQ(boxes.Calls.size(), 1u);
  EXPECT_EQ(boxes.Calls[0].Text, NoUpdates);
  EXPECT_EQ(ShowLiveUpdateForm, nullptr);
}

TEST_F(UpdateCheckTest, AListFileThatCannotBeCreatedRaisesAndFreesTheWaitWindow) {
  Publish("2010.2.0");
  DM->ProgramFolder = QString::fromStdString(Program.Folder()) + QStringLiteral("missing/");
  EXPECT_THROW(DM->CheckForUpdate(true), std::runtime_error);
  EXPECT_EQ(ShowLiveUpdateForm, nullptr);
}

TEST_F(UpdateCheckTest, ANewListLeavesNoTraceOfTheOldOne) {
  TestSupport::WriteFile(Program.Path() / "Update.ini", std::string(4096, 'x'));
  Publish("2010.1.9");
  EXPECT_FALSE(DM->IsNewerVersionAvailable());
  EXPECT_EQ(TestSupport::ReadFile(Program.Path() / "Update.ini"), Files["Update.ini"]);
}

// A server that drips a header line or a body byte inside the read time-out ends the check at
// its deadline: the converter's start can never hang on it.
TEST_F(UpdateCheckTest, ADrippingServerEndsTheCheckAtItsDeadline) {
  using TestSupport::TDripServer;
  for (const TDripServer::TDrip drip : {TDripServer::TDrip::HeaderLines, TDripServer::TDrip::BodyBytes}) {
    TDripServer server(drip, 200);
    Platform::TRegistry reg;
    ASSERT_TRUE(reg.OpenKey(QString::fromLatin1(SettingsKey), false));
    reg.WriteString("UpdateServer", QString::fromStdString(server.Base()));
    DM->CheckTimeout = 1500;
    TBoxRecorder boxes;
    DM->CheckForUpdate(false);  // the start-up check: returns, shows nothing
    EXPECT_TRUE(boxes.Calls.empty());
    EXPECT_TRUE(DM->LastCheckError.contains(QStringLiteral("took too long"))) << DM->LastCheckError.toStdString();
    DM->CheckForUpdate(true);
    ASSERT_EQ(boxes.Calls.size(), 1u);
    EXPECT_EQ(boxes.Calls[0].Text, NoUpdates);
    EXPECT_EQ(ShowLiveUpdateForm, nullptr);
  }
  // The converter's own bound stays inside the 15 seconds that a start may wait.
  EXPECT_LE(TDM().CheckTimeout, 15000);
}

TEST_F(UpdateCheckTest, ClosingTheWaitWindowAbandonsTheCheck) {
  TestSupport::TDripServer server(TestSupport::TDripServer::TDrip::HeaderLines, 100);
  Platform::TRegistry reg;
  ASSERT_TRUE(reg.OpenKey(QString::fromLatin1(SettingsKey), false));
  reg.WriteString("UpdateServer", QString::fromStdString(server.Base()));
  DM->CheckTimeout = 60000;
  TBoxRecorder boxes;
  bool closed = false;
  // Closed as soon as the check, under way, lets the window's events through.
  QTimer closer;
  closer.setInterval(0);
  QObject::connect(&closer, &QTimer::timeout, [&] {
    if (!ShowLiveUpdateForm || !ShowLiveUpdateForm->isVisible()) return;
    closer.stop();
    EXPECT_TRUE(ShowLiveUpdateForm->isModal());  // no second check can start behind it
    closed = ShowLiveUpdateForm->close();
  });
  closer.start();
  DM->CheckForUpdate(true);
  closer.stop();
  EXPECT_TRUE(closed);
  EXPECT_TRUE(boxes.Calls.empty());
  EXPECT_EQ(ShowLiveUpdateForm, nullptr);
  EXPECT_EQ(DM->LastCheckError.contains(QStringLiteral("took too long")), false) << DM->LastCheckError.toStdString();
}

TEST_F(UpdateCheckTest, AnOldSignedListReplayedIsNotOffered) {
  Platform::TRegistry reg;
  ASSERT_TRUE(reg.OpenKey(QString::fromLatin1(SettingsKey), false));
  reg.WriteString("Version", "2010.1.10");
  Publish("2010.1.9");
  EXPECT_FALSE(DM->IsNewerVersionAvailable());
  EXPECT_TRUE(DM->LastCheckError.contains(QStringLiteral("not newer")));
}

// The converter offers only what the updater would install: the same name rules.
TEST_F(UpdateCheckTest, AListWithAnEntryTheUpdaterRefusesIsNotOffered) {
  const std::pair<const char*, bool> cases[] = {
      {"Trevacon", true}, {"../Trevacon", false}, {"/etc/passwd", false}, {"LibAV\\x.so", false}};
  for (const auto& [name, offered] : cases) {
    SCOPED_TRACE(name);
    const std::string folder = Server.Base() + "/products/multimedia/orvelle-video-converter/update/";
    const std::string list = "[Version]\r\nVer=2011.1.1\r\n[HTTP]\r\nF1=" + folder + name + "\r\n[SHA256]\r\nF1=" +
                             Platform::Sha256Hex("x") + " 1 755\r\n";
    {
      std::lock_guard<std::mutex> lock(FilesLock);
      Files["Update.ini"] = list;
      Files["Update.ini.sig"] = Maker.Sign(list);
    }
    EXPECT_EQ(DM->IsNewerVersionAvailable(), offered) << DM->LastCheckError.toStdString();
    if (!offered) {
      EXPECT_TRUE(DM->LastCheckError.contains(QStringLiteral("cannot be installed")));
    }
  }
}

// The list and its signature take their names as new files: a link there is replaced, and what it
// pointed at is never written.
TEST_F(UpdateCheckTest, TheListIsWrittenAsANewFileNeverThroughALink) {
  TestSupport::TTempDir outside;
  for (const char* name : {"Update.ini", "Update.ini.sig"}) {
    TestSupport::WriteFile(outside.Path() / name, "kept outside");
    std::filesystem::create_symlink(outside.Path() / name, Program.Path() / name);
  }
  Publish("2010.2.0");
  EXPECT_TRUE(DM->IsNewerVersionAvailable()) << DM->LastCheckError.toStdString();
  for (const char* name : {"Update.ini", "Update.ini.sig"}) {
    EXPECT_EQ(TestSupport::ReadFile(outside.Path() / name), "kept outside") << name;
    EXPECT_FALSE(std::filesystem::is_symlink(Program.Path() / name)) << name;
    EXPECT_EQ(TestSupport::ReadFile(Program.Path() / name), Files[name]) << name;
  }
  for (const auto& e : std::filesystem::directory_iterator(Program.Path()))
    EXPECT_NE(e.path().filename().string().front(), '.') << e.path();  // no temporary file left
}

// The converter's start puts right an install that a kill cut short, as the updater's would.
TEST_F(UpdateCheckTest, TheConvertersStartCompletesOrRollsBackAnInterruptedInstall) {
  namespace fs = std::filesystem;
  const auto write = [&](const char* AName, const std::string& AData) { TestSupport::WriteFile(Program.Path() / AName, AData); };
  for (const bool allReplaced : {false, true}) {
    SCOPED_TRACE(allReplaced ? "every row replaced" : "one row replaced");
    // Two rows; the converter's already swapped (its backup a second name of the old file).
    write("Trevacon", "old converter");
    fs::remove(Program.Path() / "Trevacon.BAK");
    fs::create_hard_link(Program.Path() / "Trevacon", Program.Path() / "Trevacon.BAK");
    fs::remove(Program.Path() / "Trevacon");
    write("Trevacon", "new converter");
    write("Readme.txt", allReplaced ? "new read me" : "old read me");
    if (allReplaced) write("Readme.BAK", "old read me");
    // The signed list that the interrupted run installed from.
    const std::string folder = Server.Base() + "/products/multimedia/orvelle-video-converter/update/";
    const std::string list = "[Version]\r\nVer=2010.2.0\r\n[HTTP]\r\nFile1=" + folder + "Trevacon\r\nFile2=" + folder +
                             "Readme.txt\r\n[SHA256]\r\nFile1=" + Platform::Sha256Hex("new converter") +
                             " 13 755\r\nFile2=" + Platform::Sha256Hex("new read me") + " 11 644\r\n";
    write("Update.ini", list);
    write("Update.ini.sig", Maker.Sign(list));
    Updater::TJournal journal;
    journal.NewVersion = "2010.2.0";
    journal.Rows = {{"Trevacon", "Trevacon.BAK", ".vlUpdate-aaaaaaaaaaaa", true, Platform::Sha256Hex("new converter"), 13},
                    {"Readme.txt", "Readme.BAK", ".vlUpdate-bbbbbbbbbbbb", true, Platform::Sha256Hex("new read me"), 11}};
    std::string error;
    ASSERT_TRUE(Updater::WriteJournal(Program.Folder(), journal, error)) << error;
    DM->DataModuleCreate();
    EXPECT_FALSE(fs::exists(Program.Path() / Updater::JournalName));
    EXPECT_EQ(TestSupport::ReadFile(Program.Path() / "Trevacon"), allReplaced ? "new converter" : "old converter");
    EXPECT_EQ(TestSupport::ReadFile(Program.Path() / "Readme.txt"), allReplaced ? "new read me" : "old read me");
    EXPECT_EQ(ReadInstalledVersion(), allReplaced ? QStringLiteral("2010.2.0") : QStringLiteral("2010.1.9"));
    Platform::TRegistry reg;
    ASSERT_TRUE(reg.OpenKey(QString::fromLatin1(SettingsKey), false));
    reg.WriteString("Version", "2010.1.9");
  }
}

}  // namespace

TREVACON_TEST_MAIN
