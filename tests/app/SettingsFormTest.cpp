// The settings dialog: shows the settings record and writes it back to the settings key.
#include "app/SettingsForm.h"
#include "platform/Registry.h"
#include "shared/PublicFunctionUnit.h"
#include "tests/app/TrevaconTestSupport.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <filesystem>

namespace {

// SetUp deletes the settings file and reloads, so every test starts from the defaults with nothing
// left by an earlier test.
class SettingsFormTest : public ::testing::Test {
protected:
  void SetUp() override {
    std::filesystem::remove(TestSupport::SettingsFile());
    AppSettings = TMyRegistryInfo{};
    LoadSettings();  // every value with its default
  }
  // Reads the value back from the settings key itself, not from AppSettings, so a test sees what
  // was really written. A key that fails to open fails the test.
  static int Stored(const char* AName) {
    Platform::TRegistry reg;
    EXPECT_TRUE(reg.OpenKey(QString::fromLatin1(SettingsKey), false));
    return reg.ReadInteger(QString::fromLatin1(AName));
  }
  static bool StoredBool(const char* AName) {
    Platform::TRegistry reg;
    EXPECT_TRUE(reg.OpenKey(QString::fromLatin1(SettingsKey), false));
    return reg.ReadBool(QString::fromLatin1(AName));
  }
  template <class T>
  static T* Find(TForm_Settings& AForm, const char* AName) {
    // A missing control fails the test through EXPECT_NE and comes back null.
    T* control = AForm.findChild<T*>(QString::fromLatin1(AName));
    EXPECT_NE(control, nullptr) << AName;
    return control;
  }
};

TEST_F(SettingsFormTest, ShowsTheRecord) {
  AppSettings.ThreadCount = 4;
  AppSettings.LogLevel = 3;
  AppSettings.ThreadPriority = 1;
  AppSettings.RealVideo_Decoder = 1;
  AppSettings.OverwriteExistingFile = true;
  AppSettings.ThreadMode = false;
  // The form reads AppSettings when it is built, so the record is set before the form is
  // constructed.
  TForm_Settings form;
  EXPECT_TRUE(Find<QCheckBox>(form, "cbCheckUpdate")->isChecked());
  EXPECT_TRUE(Find<QCheckBox>(form, "chkVerNum")->isChecked());
  // chkVerNum keeps its stored value but is hidden.
  EXPECT_FALSE(Find<QCheckBox>(form, "chkVerNum")->isVisibleTo(&form));
  EXPECT_FALSE(Find<QCheckBox>(form, "chkThreadMode")->isChecked());
  EXPECT_EQ(Find<QLineEdit>(form, "edtThreadCount")->text(), "4");
  EXPECT_EQ(form.LogLevelGroup()->checkedId(), 3);
  EXPECT_EQ(Find<QComboBox>(form, "grpPriority")->currentIndex(), 1);
  EXPECT_EQ(form.RV34CodecGroup()->checkedId(), 1);
  EXPECT_TRUE(Find<QCheckBox>(form, "chkOverwrite")->isChecked());
  EXPECT_EQ(form.windowTitle(), "Settings");

  // A value put in by other means that names no item selects nothing.
  AppSettings.LogLevel = 9;
  // LogLevel 9 matches no button, so the group has none checked and reports id -1.
  TForm_Settings other;
  EXPECT_EQ(other.LogLevelGroup()->checkedId(), -1);
}

TEST_F(SettingsFormTest, ApplyWritesRecordAndKey) {
  struct {
    const char* Text;
    int Saved;
  } counts[] = {{"3", 3}, {"abc", 1}, {"", 1}, {"0", 0}, {"-2", -2}};
  for (const auto& c : counts) {
    SCOPED_TRACE(c.Text);
    TForm_Settings form;
    Find<QLineEdit>(form, "edtThreadCount")->setText(QString::fromLatin1(c.Text));
    Find<QCheckBox>(form, "chkThreadMode")->setChecked(false);
    Find<QCheckBox>(form, "cbCheckUpdate")->setChecked(false);
    form.LogLevelGroup()->button(4)->setChecked(true);
    Find<QComboBox>(form, "grpPriority")->setCurrentIndex(0);
    // Apply writes both AppSettings and the key at once; each loop pass checks both.
    form.btnApplyClick(nullptr);
    EXPECT_EQ(AppSettings.ThreadCount, c.Saved);
    EXPECT_EQ(Stored("ThreadCount"), c.Saved);
    EXPECT_FALSE(StoredBool("ThreadMode"));
    EXPECT_FALSE(StoredBool("CheckUpdate"));
    EXPECT_TRUE(StoredBool("VerNumDLL"));  // carried through unchanged
    EXPECT_EQ(Stored("LogLevel"), 4);
    EXPECT_EQ(Stored("ThreadPriority"), 0);
  }
  // Apply, then Cancel: what was applied stays; a later change that is cancelled is not saved.
  TForm_Settings form;
  EXPECT_EQ(Find<QLineEdit>(form, "edtThreadCount")->text(), "-2");  // a new dialog shows the saved values
  Find<QLineEdit>(form, "edtThreadCount")->setText("7");
  // Cancel drops the typed 7, and the -2 from the last Apply above stays in both the record and
  // the key.
  form.btnCancelClick(nullptr);
  EXPECT_EQ(Stored("ThreadCount"), -2);
  EXPECT_EQ(AppSettings.ThreadCount, -2);
}

TEST_F(SettingsFormTest, OkSavesAndNothingWithoutTheKey) {
  {
    TForm_Settings form;
    Find<QLineEdit>(form, "edtThreadCount")->setText("5");
    form.btnOKClick(nullptr);
    EXPECT_EQ(Stored("ThreadCount"), 5);
  }
  // The key removed while the program runs: nothing is saved, neither record nor key.
  std::filesystem::remove(TestSupport::SettingsFile());
  TForm_Settings form;
  Find<QLineEdit>(form, "edtThreadCount")->setText("9");
  form.btnOKClick(nullptr);
  // AppSettings keeps the 5 saved above, not the 9 typed here.
  EXPECT_EQ(AppSettings.ThreadCount, 5);
  EXPECT_FALSE(std::filesystem::exists(TestSupport::SettingsFile()));
}

}  // namespace

TREVACON_TEST_MAIN
