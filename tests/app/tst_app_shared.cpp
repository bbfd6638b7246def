// The units both programs share: the settings store, TImageEx, the picture and shell helpers and
// the one integer reading.
#include "platform/Registry.h"
#include "shared/ImageEx.h"
#include "shared/PublicFunctionUnit.h"
#include "shared/StrToInt.h"
#include "tests/platform/QtTestMain.h"

#include <QSettings>
#include <cstdint>
#include <QTest>

using namespace TestSupport;

namespace {

// Each test starts and ends with the settings file deleted and AppSettings reset to a
// value-initialised TMyRegistryInfo, so no test sees values stored or loaded by another.
class SettingsTest : public ::testing::Test {
protected:
  void SetUp() override {
    std::error_code ec;
    // The error_code overload keeps a missing file from throwing, which is the usual case on the
    // first SetUp.
    fs::remove_all(SettingsFile(), ec);
    AppSettings = TMyRegistryInfo();
  }
  // Reusing SetUp leaves the user-scope store empty again for whatever runs next.
  void TearDown() override { SetUp(); }

  // Reads straight from the store, with the same format, scope and name as the program, so a key
  // that was never written comes back as an empty string.
  static QString Stored(const char* AName) {
    QSettings s(QSettings::NativeFormat, QSettings::UserScope, QStringLiteral("Orvelle Video Converter"));
    return s.value(QString::fromLatin1(AName)).toString();
  }
};

}  // namespace

TEST_F(SettingsTest, AFirstStartWritesEveryValueWithItsDefault) {
  LoadSettings();
  const std::pair<const char*, const char*> expected[] = {
      {"CheckUpdate", "1"}, {"Version", "2010.1.2"}, {"VerNumDLL", "1"}, {"ThreadMode", "1"},
      {"ThreadCount", "1"}, {"LogLevel", "2"},      {"ThreadPriority", "3"}, {"RealVideo_Decoder", "0"},
      {"OverwriteExistingFile", "0"}, {"UpdateServer", DefaultUpdateServer}};
  for (const auto& [name, value] : expected) EXPECT_EQ(Stored(name), QString::fromLatin1(value)) << name;
  EXPECT_TRUE(Stored("HelpURL").startsWith(QStringLiteral("http://")));
  EXPECT_TRUE(Stored("HomePage").startsWith(QStringLiteral("http://")));
  QSettings s(QSettings::NativeFormat, QSettings::UserScope, QStringLiteral("Orvelle Video Converter"));
  // Ten keys from the table plus HelpURL and HomePage make 12, so LoadSettings writes nothing
  // beyond these.
  EXPECT_EQ(s.allKeys().size(), 12);
  EXPECT_TRUE(AppSettings.CheckUpdate);
  EXPECT_EQ(AppSettings.Version, QStringLiteral("2010.1.2"));
  EXPECT_TRUE(AppSettings.VerNumDLL);
  EXPECT_TRUE(AppSettings.ThreadMode);
  EXPECT_EQ(AppSettings.ThreadCount, 1);
  EXPECT_EQ(AppSettings.LogLevel, 2);
  EXPECT_EQ(AppSettings.ThreadPriority, 3);
  EXPECT_EQ(AppSettings.RealVideo_Decoder, 0);
  EXPECT_FALSE(AppSettings.OverwriteExistingFile);
  EXPECT_EQ(AppSettings.UpdateServer, QString::fromLatin1(DefaultUpdateServer));
}

TEST_F(SettingsTest, ExistingValuesAreKeptAndMissingOnesAdded) {
  // The file holds four keys, none of them at its default, so each expectation below shows whether
  // a stored value or a default was used.
  WriteFile(SettingsFile(), "[General]\nCheckUpdate=5\nLogLevel=4\nVersion=2011.3.1\nHelpURL=file:///help\n");
  LoadSettings();
  EXPECT_TRUE(AppSettings.CheckUpdate);  // any number but 0 is on
  EXPECT_EQ(AppSettings.LogLevel, 4);
  EXPECT_EQ(AppSettings.Version, QStringLiteral("2011.3.1"));
  EXPECT_EQ(AppSettings.HelpURL, QStringLiteral("file:///help"));
  EXPECT_EQ(Stored("CheckUpdate"), QStringLiteral("5"));  // never rewritten
  // ThreadPriority was absent from the file, so LoadSettings wrote its default of 3 beside the
  // kept values.
  EXPECT_EQ(Stored("ThreadPriority"), QStringLiteral("3"));
}

TEST_F(SettingsTest, ANonNumberInANumberValueStopsTheLoad) {
  WriteFile(SettingsFile(), "[General]\nThreadCount=many\n");
  try {
    LoadSettings();
    // Reached only if LoadSettings returns normally instead of raising for the non-numeric text.
    FAIL() << "no error";
  } catch (const Platform::ERegistryException& e) {
    EXPECT_STREQ(e.what(), "Invalid data type for 'ThreadCount'");
  }
}

// A plain file takes the place of the config folder, so the settings location cannot be created;
// the folder is restored before the checks so a failed expectation still leaves the home intact.
TEST_F(SettingsTest, AKeyThatCannotBeCreatedLeavesTheZeroState) {
  const fs::path config = IsolateHome().Path() / "config";
  fs::rename(config, IsolateHome().Path() / "config.away");
  WriteFile(config, "not a folder");
  LoadSettings();
  fs::remove(config);
  fs::rename(IsolateHome().Path() / "config.away", config);
  // AppSettings keeps the zero state set by SetUp: false, empty and 0.
  EXPECT_FALSE(AppSettings.CheckUpdate);
  EXPECT_TRUE(AppSettings.Version.isEmpty());
  EXPECT_EQ(AppSettings.ThreadPriority, 0);
}

TEST_F(SettingsTest, TheUpdateFolderFollowsTheServerSetting) {
  EXPECT_EQ(UpdateFolderURL(),
            QStringLiteral("http://www.orvelle.com/products/multimedia/orvelle-video-converter/update/"));
  EXPECT_EQ(ReadInstalledVersion(), QString());
  WriteFile(SettingsFile(), "[General]\nUpdateServer=http://127.0.0.1:8080/\nVersion=2010.1.9\n");
  EXPECT_EQ(UpdateFolderURL(), QStringLiteral("http://127.0.0.1:8080/products/multimedia/orvelle-video-converter/update/"));
  EXPECT_EQ(ReadInstalledVersion(), QStringLiteral("2010.1.9"));
}

// ---- TImageEx ----

TEST(ImageEx, MovingTheMouseAcrossRaisesEnterThenLeaveOnce) {
  QWidget window;
  window.resize(200, 100);
  auto* image = new TImageEx(&window);
  // The picture covers x 50 to 137 and y 20 to 42 of the window.
  image->setGeometry(50, 20, 88, 23);
  std::vector<std::string> events;
  // A sender other than the image is recorded as "enter?", so the check below also proves the
  // handler receives the image itself.
  image->SetOnMouseEnter([&](QObject* s) { events.push_back(s == image ? "enter" : "enter?"); });
  image->SetOnMouseLeave([&](QObject* s) { events.push_back(s == image ? "leave" : "leave?"); });
  window.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
  // (10,80) is outside, (60,30) enters, (70,32) stays inside and must not raise a second enter,
  // and (190,90) leaves, which gives exactly one enter and one leave.
  QTest::mouseMove(&window, QPoint(10, 80));
  QTest::mouseMove(&window, QPoint(60, 30));
  QTest::mouseMove(&window, QPoint(70, 32));
  QTest::mouseMove(&window, QPoint(190, 90));
  EXPECT_EQ(events, (std::vector<std::string>{"enter", "leave"}));
}

TEST(ImageEx, WithoutHandlersItIsAPlainPictureControl) {
  QWidget window;
  auto* image = new TImageEx(&window);
  image->setGeometry(0, 0, 20, 20);
  int clicks = 0;
  // With no handlers set, the Click signal inherited from TImage must still be delivered.
  QObject::connect(image, &Platform::TImage::Click, [&](QObject*) { ++clicks; });
  window.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
  QTest::mouseMove(&window, QPoint(5, 5));
  // The click goes to the image at its own coordinates, not the window's.
  QTest::mouseClick(image, Qt::LeftButton, {}, QPoint(5, 5));
  QTest::mouseMove(&window, QPoint(100, 100));
  EXPECT_EQ(clicks, 1);
  EXPECT_FALSE(image->OnMouseEnter());
}

// ---- pictures and shell ----

TEST(LoadButtonImage, FindsAPictureWhateverTheCaseOfItsName) {
  // Three spellings of both the name and the extension must resolve to the same picture.
  TImageEx a, b, c;
  LoadButtonImage(&a, QStringLiteral("getup"), QStringLiteral("JPG"));
  LoadButtonImage(&b, QStringLiteral("GetUp"), QStringLiteral("JPG"));
  LoadButtonImage(&c, QStringLiteral("GETUP"), QStringLiteral("jpg"));
  ASSERT_FALSE(a.pixmap().isNull());
  EXPECT_EQ(a.pixmap().toImage(), b.pixmap().toImage());
  EXPECT_EQ(a.pixmap().toImage(), c.pixmap().toImage());
}

TEST(LoadButtonImage, AMissingNameRaisesAndKeepsThePicture) {
  TImageEx image;
  // A valid picture is loaded first, so the failed load below can be shown to leave it unchanged.
  LoadButtonImage(&image, QStringLiteral("GetDown"), QStringLiteral("JPG"));
  const QImage before = image.pixmap().toImage();
  try {
    LoadButtonImage(&image, QStringLiteral("NoSuchPicture"), QStringLiteral("JPG"));
    FAIL() << "no error";
  } catch (const EResNotFound& e) {
    EXPECT_STREQ(e.what(), "Resource NoSuchPicture not found");
  }
  EXPECT_EQ(image.pixmap().toImage(), before);
}

// Every number field of both programs and every integer option of the engine reads its text
// here, so one table holds the forms that the windows and the engine once read apart.
TEST(StrToInt, OneReadingForEveryFieldAndOption) {
  // 77 is not the result of any valid case, so a failed parse that wrote to the value would show
  // up.
  constexpr int32_t Default = 77;
  const struct {
    const char* Text;
    bool Valid;
    int32_t Value;
  } cases[] = {
      {"12", true, 12},
      {"x10", true, 16},           // "x" alone marks hexadecimal as "$" does
      {"X1f", true, 31},
      {"0x10", true, 16},
      {"$FFFFFFFF", true, -1},     // the full 32-bit pattern is the signed value
      {"$80000000", true, INT32_MIN},
      {"-$80000000", true, INT32_MIN},
      {"-$10", true, -16},
      {"$100000000", false, 0},
      {"\t12", false, 0},          // blanks are spaces only
      {" 12", true, 12},
      {"  -7", true, -7},
      {"+5", true, 5},
      {"12 ", false, 0},           // nothing may follow the digits
      {"", false, 0},
      {" ", false, 0},
      {"-", false, 0},
      {"+", false, 0},
      {"$", false, 0},
      {"0x", false, 0},
      {"--3", false, 0},
      {"1.5", false, 0},
      {"abc", false, 0},
      {"2147483647", true, INT32_MAX},
      {"2147483648", false, 0},
      {"-2147483648", true, INT32_MIN},
      {"-2147483649", false, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Text);
    int32_t value = Default;
    // TryStrToInt writes the value only on success; the next line checks that a failure leaves 77.
    EXPECT_EQ(TryStrToInt(c.Text, value), c.Valid);
    EXPECT_EQ(value, c.Valid ? c.Value : Default);
    EXPECT_EQ(StrToIntDef(c.Text, Default), c.Valid ? c.Value : Default);
    if (c.Valid) {
      EXPECT_EQ(StrToInt(c.Text), c.Value);
    } else {
      try {
        // Every invalid text, including the empty one, must raise EConvertError whose message
        // quotes the text.
        StrToInt(c.Text);
        ADD_FAILURE() << "no error";
      } catch (const EConvertError& e) {
        EXPECT_EQ(std::string(e.what()), "'" + std::string(c.Text) + "' is not a valid integer value");
      }
    }
  }
  // The 64-bit form has the same rules at its own width.
  EXPECT_EQ(StrToInt64("$FFFFFFFF"), 4294967295LL);
  // At 64 bits eight F digits read as 4294967295, and only the full sixteen-digit pattern wraps to
  // -1.
  EXPECT_EQ(StrToInt64("$FFFFFFFFFFFFFFFF"), -1);
  EXPECT_EQ(StrToInt64("-$8000000000000000"), INT64_MIN);
  // A tab is rejected as leading blank at this width as well.
  EXPECT_THROW(StrToInt64("\t1"), EConvertError);
}

ORVELLE_QT_TEST_MAIN
