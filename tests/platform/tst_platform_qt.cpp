// The Qt platform layers: settings store, message box, gauge, picture lists, program title.
#include "platform/Application.h"
#include "platform/Gauge.h"
#include "platform/Image.h"
#include "platform/MessageBox.h"
#include "platform/Registry.h"
#include "tests/platform/QtTestMain.h"

#include <QPainter>
#include <QPixmap>

using namespace TestSupport;
using Platform::ERegistryException;
using Platform::TRegistry;

namespace {

// The key that every registry test opens; once it is created, its values live in SettingsFile().
const QString Key = QStringLiteral("\\Software\\Orvelle Video Converter");

// Each test starts and ends without a settings file; remove_all also clears the folder that
// AWriteThatCannotBeStoredFails puts in its place.
class RegistryTest : public ::testing::Test {
protected:
  void SetUp() override {
    std::error_code ec;
    fs::remove_all(SettingsFile(), ec);
  }
  void TearDown() override { SetUp(); }
};

// Returns the message of an ERegistryException thrown by the action, or an empty string when none
// is thrown; other exceptions pass through.
std::string ErrorOf(const std::function<void()>& AAction) {
  try {
    AAction();
  } catch (const ERegistryException& e) {
    return e.what();
  }
  return {};
}

}  // namespace

// A read-only open needs the key to exist already; opening with create writes the settings file,
// and a fresh accessor then finds the key.
TEST_F(RegistryTest, OpeningWithoutCreatingNeedsTheKey) {
  TRegistry reg;
  EXPECT_FALSE(reg.OpenKeyReadOnly(Key));
  EXPECT_FALSE(reg.KeyExists(Key));
  ASSERT_TRUE(reg.OpenKey(Key, true));
  EXPECT_TRUE(fs::exists(SettingsFile()));
  EXPECT_TRUE(TRegistry().OpenKeyReadOnly(Key));
  EXPECT_FALSE(reg.OpenKey(QStringLiteral("Orvelle"), true));  // not a key under \Software
}

// Values written through one accessor are read by a second one opened read-only, so writes reach
// the shared store.
TEST_F(RegistryTest, TypedValuesRoundTripAndAreSeenByAFreshAccessor) {
  TRegistry reg;
  ASSERT_TRUE(reg.OpenKey(Key, true));
  reg.WriteInteger(QStringLiteral("ThreadCount"), -7);
  reg.WriteBool(QStringLiteral("CheckUpdate"), true);
  reg.WriteString(QStringLiteral("HelpURL"), QStringLiteral("http://a/b, c"));
  TRegistry other;
  ASSERT_TRUE(other.OpenKeyReadOnly(Key));
  EXPECT_EQ(other.ReadInteger(QStringLiteral("ThreadCount")), -7);
  EXPECT_TRUE(other.ReadBool(QStringLiteral("CheckUpdate")));
  EXPECT_EQ(other.ReadString(QStringLiteral("HelpURL")), QStringLiteral("http://a/b, c"));
  EXPECT_TRUE(other.ValueExists(QStringLiteral("HelpURL")));
  EXPECT_FALSE(other.ValueExists(QStringLiteral("HomePage")));
}

// The file is written by hand; ReadInteger takes only a plain decimal in range, so text, a
// fraction, a number too large, a comma list and hex each throw, and F, unquoted with a comma,
// fails even as a string.
TEST_F(RegistryTest, NumbersAreReadStrictly) {
  WriteFile(SettingsFile(), "[General]\nA=5\nB=abc\nC=1.5\nE=99999999999\nF=x, y\nG=0x10\n");
  TRegistry reg;
  ASSERT_TRUE(reg.OpenKeyReadOnly(Key));
  EXPECT_EQ(reg.ReadInteger(QStringLiteral("A")), 5);
  EXPECT_TRUE(reg.ReadBool(QStringLiteral("A")));
  for (const char* name : {"B", "C", "E", "F", "G"})
    EXPECT_EQ(ErrorOf([&] { reg.ReadInteger(QString::fromLatin1(name)); }),
              std::string("Invalid data type for '") + name + "'");
  EXPECT_EQ(ErrorOf([&] { reg.ReadString(QStringLiteral("F")); }), "Invalid data type for 'F'");
}

// With a folder where the file belongs, opening with create still succeeds; only the write fails,
// and its message names the value.
TEST_F(RegistryTest, AWriteThatCannotBeStoredFails) {
  fs::create_directories(SettingsFile());  // a folder where the settings file belongs
  TRegistry reg;
  ASSERT_TRUE(reg.OpenKey(Key, true));
  EXPECT_EQ(ErrorOf([&] { reg.WriteString(QStringLiteral("Version"), QStringLiteral("1")); }),
            "Failed to set data for 'Version'");
}

// The hook stands in for the dialog and gives the answer; it is removed before the checks, so a
// failing ASSERT can't leave it active for later tests.
TEST(MessageBox, TheHookSeesEveryBoxAndAnswersIt) {
  std::vector<Platform::TMessageBoxCall> seen;
  auto previous = Platform::SetMessageBoxHook([&](const Platform::TMessageBoxCall& c) {
    seen.push_back(c);
    return Platform::mrNo;
  });
  EXPECT_EQ(Platform::ShowMessageBox(nullptr, QStringLiteral("cap"), QStringLiteral("a\rb"), Platform::TMsgIcon::Question,
                                     Platform::TMsgButtons::YesNo),
            Platform::mrNo);
  Platform::SetMessageBoxHook(previous);
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].Caption, QStringLiteral("cap"));
  EXPECT_EQ(seen[0].Text, QStringLiteral("a\rb"));
  EXPECT_EQ(seen[0].Icon, Platform::TMsgIcon::Question);
}

// Compared by character code: "?" is above "." and gets one, "-" is below it and does not, a final
// "." is kept as it is, and an empty text stays empty.
TEST(MessageBox, AFullStopIsAppendedAfterACharacterAboveIt) {
  const std::pair<const char*, const char*> cases[] = {
      {"Unable to create backup file.", "Unable to create backup file."},
      {"Read timed out", "Read timed out."},
      {"What?", "What?."},
      {"ends with -", "ends with -"},
      {"", ""}};
  for (const auto& [in, out] : cases) EXPECT_EQ(Platform::WithFullStop(QString::fromLatin1(in)), QString::fromLatin1(out));
}

// Progress is clamped to the maximum (150 reads as 100); with maximum 0 any progress reads as 0; 3
// GiB of 6 GiB gives 50, so values past 32 bits hold.
TEST(Gauge, KeepsItsValueInRangeAndStaysEmptyAtMaximumZero) {
  Platform::TGauge gauge;
  gauge.SetProgress(150);
  EXPECT_EQ(gauge.Progress(), 100);
  EXPECT_EQ(gauge.PercentDone(), 100);
  gauge.SetMaxValue(0);
  gauge.SetProgress(5000);
  EXPECT_EQ(gauge.Progress(), 0);
  EXPECT_EQ(gauge.PercentDone(), 0);
  gauge.SetMaxValue(int64_t(6) << 30);  // sizes above 2 GiB
  gauge.SetProgress(int64_t(3) << 30);
  EXPECT_EQ(gauge.PercentDone(), 50);
  gauge.resize(100, 9);
  QPixmap shot(gauge.size());
  gauge.render(&shot);  // paints without a window
}

// A 72×14 strip cut into three 24-wide pictures, the middle one green; an index past the end gives
// a null picture.
TEST(ImageList, CutsAStripIntoEqualPictures) {
  QPixmap strip(3 * 24, 14);
  strip.fill(Qt::red);
  {
    QPainter p(&strip);
    p.fillRect(24, 0, 24, 14, Qt::green);
  }
  const QString file = QString::fromStdString((IsolateHome().Path() / "strip.png").string());
  ASSERT_TRUE(strip.save(file));
  Platform::TImageList list(24, 14);
  ASSERT_TRUE(list.LoadStrip(file));
  EXPECT_EQ(list.Count(), 3);
  EXPECT_EQ(list.Picture(1).toImage().pixelColor(3, 3), QColor(Qt::green));
  Platform::TImage target;
  list.Draw(&target, 0);
  EXPECT_EQ(target.pixmap().toImage().pixelColor(3, 3), QColor(Qt::red));
  EXPECT_TRUE(list.Picture(7).isNull());
}

// The base name is cut at its first dot, and its letters after the first are lower-cased:
// "Trevacon.tar.gz" gives "Trevacon".
TEST(Application, TheTitleIsTheProgramNameLowerCasedFromTheSecondLetter) {
  EXPECT_EQ(Platform::TitleFromProgramName(QStringLiteral("/opt/orvelle/vlUpdate")), QStringLiteral("vlupdate"));
  EXPECT_EQ(Platform::TitleFromProgramName(QStringLiteral("VLUPDATE.EXE")), QStringLiteral("Vlupdate"));
  EXPECT_EQ(Platform::TitleFromProgramName(QStringLiteral("Trevacon.tar.gz")), QStringLiteral("Trevacon"));
}

// A relative path and a path with no file are both refused.
TEST(Application, StartProgramNeedsAnExecutableFile) {
  EXPECT_FALSE(Platform::StartProgram(QStringLiteral("relative/Trevacon")));
  EXPECT_FALSE(Platform::StartProgram(QString::fromStdString((IsolateHome().Path() / "missing").string())));
}

ORVELLE_QT_TEST_MAIN
