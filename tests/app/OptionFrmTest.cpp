// The output-option dialog: target buttons and pages, and the output record and file name that
// each target gives.
#include "app/OptionFrm.h"
#include "app/OutputTargets.h"
#include "shared/StrToInt.h"
#include "tests/app/TrevaconTestSupport.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QStackedWidget>
#include <QTimer>
#include <sstream>

namespace {

using TestSupport::TTempDir;

// Each test gets a fresh dialog from SetUp and its own temporary folder in Folder. The helpers
// find controls by object name, so renaming a control in the dialog breaks them here.
class OptionFrmTest : public ::testing::Test {
protected:
  void SetUp() override { Dialog = std::make_unique<TfrmOption>(); }

  // Builds the record of AKey for an input at AInput (the demuxer's file name).
  TOutputOptions Build(const QString& AKey, const std::string& AInput = "/v/clip.mkv") {
    FInputName = AInput;
    // The context is rebuilt from nothing on each call, so no field from an earlier case carries
    // into the next.
    FContext = TInputInfo{};
    FContext.FileName = FInputName;
    // The duration is in millionths of a second: 95900000 is 95.9 s, which SetInputContext shows
    // in edtEndTime as 95.
    FContext.Duration = 95900000;
    // The context must be set before BuildOutputOptions, which names the output after the input's
    // stem: /v/clip.mkv gives clip(new).avi.
    Dialog->SetInputContext(FContext);
    TOutputOptions options;
    Dialog->BuildOutputOptions(AKey, options);
    return options;
  }
  // The folder text is used exactly as typed. Out() ends in a separator, and without one the name
  // is joined straight on.
  void SetDir(const QString& ADir) { Text("EditDir", ADir); }
  void Text(const char* AName, const QString& AText) {
    Dialog->findChild<QLineEdit*>(QString::fromLatin1(AName))->setText(AText);
  }
  void Check(const char* AName, bool AOn) { Dialog->findChild<QCheckBox*>(QString::fromLatin1(AName))->setChecked(AOn); }
  // Stops the test when the box or the item is missing. findText gives -1 for an unknown item,
  // which leaves no current text, so the second assertion fails instead of the test going on with
  // the old choice.
  void Pick(const char* ABox, const QString& AItem) {
    QComboBox* box = Dialog->Box(QString::fromLatin1(ABox));
    ASSERT_NE(box, nullptr) << ABox;
    box->setCurrentIndex(box->findText(AItem));
    ASSERT_EQ(box->currentText(), AItem);
  }
  QString Out() const { return QString::fromStdString(Folder.Folder()); }

  std::unique_ptr<TfrmOption> Dialog;
  TTempDir Folder;
  std::string FInputName;
  TInputInfo FContext{};
};

// The fields a target sets; the rest must keep their unset values.
struct TExpected {
  const char* Key;
  const char* NameEnd;  // the output name after the folder
  const char* FileExt;
  // The defaults are those of a target that sets nothing: Target 0 and norm 0, which gives the
  // "_auto" names.
  int Target = 0, TargetNorm = 0, FallbackNorm = 1;
  int AudioChannels = -1, AudioSampleRate = -1, AudioBitrate = -1, DisableVideo = 0, VideoBitrate = -1;
  const char* VideoCodec = "";
  const char* AudioCodec = "";
  const char* FrameSize = "";
  const char* FileFormat = "";
  const char* FrameRate = "";
};

TEST_F(OptionFrmTest, EachTargetGivesItsRecordAndName) {
  // Rows fill TExpected by position: Target, TargetNorm, FallbackNorm, AudioChannels,
  // AudioSampleRate, AudioBitrate, DisableVideo, VideoBitrate, then the strings. For example, the
  // 3gp row is mono, 8000 Hz, 7400 bit/s, 128x96.
  const TExpected cases[] = {
      {"avi", "clip(new).avi", ".avi", 0, 0, 1, 1, 22050, 128000},
      {"rm10", "clip(new).rm", ".rm", 0, 0, 1, -1, -1, -1, 0, -1, "rv10"},
      {"rm20", "clip(new).rm", ".rm", 0, 0, 1, -1, -1, -1, 0, -1, "rv20"},
      {"mpeg", "clip(new).mpeg", ".mpeg"},
      {"mov", "clip(new).mov", ".mov"},
      {"swf", "clip(new).swf", ".swf"},
      {"mp4", "clip(new).mp4", ".mp4"},
      {"wmv", "clip(new).wmv", ".wmv", 0, 0, 1, -1, -1, -1, 0, -1, "wmv2", "wmav2"},
      {"wma", "clip(new).wma", ".wma", 0, 0, 1, -1, -1, -1, -1, -1, "", "wmav2"},
      {"ogg", "clip(new).ogg", ".ogg", 0, 0, 1, -1, -1, -1, 0, -1, "libtheora", "flac"},
      {"mkv", "clip(new).mkv", ".mkv", 0, 0, 1, -1, -1, -1, 0, -1, "libx264"},
      {"flv", "clip(new).flv", ".flv", 0, 0, 1, -1, 22050},
      {"3gp", "clip(new).3gp", ".3gp", 0, 0, 1, 1, 8000, 7400, 0, -1, "", "aac", "128x96"},
      {"psp", "clip(new).psp.mp4", ".psp.mp4", 0, 0, 1, -1, 24000, -1, 0, -1, "mpeg4", "aac", "", "psp", "15000/1001"},
      {"ipod", "clip(new).ipod", ".ipod"},
      {"dvd", "clip(new)_dvd_auto.mpg", "_dvd_auto.mpg", 3, 0, 1, 1, 44100, 128000},
      {"svcd", "clip(new)_svcd_auto.mpg", "_svcd_auto.mpg", 2, 0, 1, 1, 44100, 128000},
      {"vcd", "clip(new)_vcd_auto.mpg", "_vcd_auto.mpg", 1, 0, 1, 1, 44100, 128000},
      {"", "clip(new)__auto.mpg", "__auto.mpg", 3, 0, 1},
      {" AVI ", "clip(new).avi", ".avi", 0, 0, 1, 1, 22050, 128000},
  };
  SetDir(Out());
  // The last two rows show that " AVI " builds the same record as "avi", and that the empty key
  // gives target 3 with an empty target part in its name, "__auto.mpg".
  for (const TExpected& e : cases) {
    SCOPED_TRACE(std::string("key '") + e.Key + "'");
    Dialog->SetClaimedNames({});  // each case a batch of its own
    // Without the reset on the line above, the second avi row would find clip(new).avi claimed and
    // get clip(new1).avi.
    const TOutputOptions o = Build(QString::fromLatin1(e.Key));
    EXPECT_EQ(o.FileName, Folder.Folder() + e.NameEnd);
    EXPECT_EQ(o.FileExt, e.FileExt);
    EXPECT_EQ(o.Target, e.Target);
    EXPECT_EQ(o.TargetNorm, e.TargetNorm);
    EXPECT_EQ(o.FallbackNorm, e.FallbackNorm);
    EXPECT_EQ(o.AudioChannels, e.AudioChannels);
    EXPECT_EQ(o.AudioSampleRate, e.AudioSampleRate);
    EXPECT_EQ(o.AudioBitrate, e.AudioBitrate);
    EXPECT_EQ(o.DisableVideo, e.DisableVideo);
    EXPECT_EQ(o.VideoBitrate, e.VideoBitrate);
    EXPECT_EQ(o.VideoCodec, e.VideoCodec);
    EXPECT_EQ(o.AudioCodec, e.AudioCodec);
    EXPECT_EQ(o.FrameSize, e.FrameSize);
    EXPECT_EQ(o.FileFormat, e.FileFormat);
    EXPECT_EQ(o.FrameRate, e.FrameRate);
    // No target sets these fields. StartTime and Duration come only from the duration boxes.
    EXPECT_EQ(o.Timestamp, 0.0);
    EXPECT_EQ(o.StartTime, -1);
    EXPECT_EQ(o.Duration, -1);
    EXPECT_EQ(o.Aspect, "");
  }
}

// Every field of a record as "name=value", in field order: two records compared field by field.
std::vector<std::string> Fields(const TOutputOptions& o) {
  // Both records pass through this one list, so index i names the same field in each. A field of
  // TOutputOptions left out of the list is never compared.
  std::vector<std::string> fields;
  auto add = [&](const char* AName, const auto& AValue) {
    std::ostringstream text;
    text << AName << '=' << AValue;
    fields.push_back(text.str());
  };
#define FIELD(f) add(#f, o.f);
#define TEXT_FIELD(f) add(#f, RecordText(o.f));
  FIELD(FileName) FIELD(FileExt) FIELD(FileFormat) FIELD(PacketSize) FIELD(MuxRate) FIELD(MuxDelay) FIELD(MuxPreload)
  FIELD(AudioCodec) FIELD(DisableAudio) FIELD(AudioVolume) FIELD(AudioChannels) FIELD(AudioSampleRate)
  FIELD(AudioBitrate) FIELD(AudioBitrateTolerance) FIELD(AudioLanguage) FIELD(VideoCodec) FIELD(DisableVideo)
  FIELD(FrameRate) FIELD(FrameSize) FIELD(Aspect) FIELD(CropTop) FIELD(CropBottom) FIELD(CropLeft) FIELD(CropRight)
  FIELD(PadTop) FIELD(PadBottom) FIELD(PadLeft) FIELD(PadRight) FIELD(PadColor) FIELD(Gop) FIELD(VideoBitrate)
  FIELD(MaxRate) FIELD(MinRate) FIELD(BitrateTolerance) FIELD(BufSize) FIELD(DisableSubtitle) FIELD(SubtitleLanguage)
  FIELD(CopyTimestamps) FIELD(StartTime) FIELD(Duration) FIELD(Timestamp) FIELD(Year) FIELD(Track)
  TEXT_FIELD(Title) TEXT_FIELD(Author) TEXT_FIELD(Copyright) TEXT_FIELD(Comment) TEXT_FIELD(Album) TEXT_FIELD(Genre)
  FIELD(Target) FIELD(TargetNorm) FIELD(FallbackNorm) FIELD(ExtOptions)
#undef TEXT_FIELD
#undef FIELD
  return fields;
}

// The engine tests convert with the records of the program's table of targets
// (tests/engine/Targets.h). The dialog at its defaults gives every target of the table the same
// record, field by field: a setting changed in the table reaches the dialog and the engine tests
// alike, and one that the table and the page's boxes no longer share fails here.
TEST_F(OptionFrmTest, EveryTargetOfTheTableGivesTheTablesRecord) {
  SetDir(Out());
  // OutputTargets is the table that gives the defaults here and in the engine tests. Each key gets
  // a fresh claimed set, so every name ends in a plain "(new)".
  for (const TOutputTarget& target : OutputTargets) {
    SCOPED_TRACE(std::string("key '") + target.Key + "'");
    Dialog->SetClaimedNames({});
    TOutputOptions expected;
    // Unset values go in first, then the target's own. The file name is added by hand because the
    // table holds only the suffix; ".psp.mp4" gives clip(new).psp.mp4.
    InitOutputOptions(expected);
    DefaultTargetOptions(target, expected);
    expected.FileName = Folder.Folder() + "clip(new)" + target.Suffix;
    const std::vector<std::string> built = Fields(Build(QString::fromLatin1(target.Key))), table = Fields(expected);
    // The fields are compared as name=value strings, so a failure names the field, as in
    // "AudioBitrate=128000" against "AudioBitrate=-1".
    for (size_t i = 0; i < built.size(); ++i) EXPECT_EQ(built[i], table[i]);
  }
}

TEST_F(OptionFrmTest, PageBoxesThatTakeEffect) {
  SetDir(Out());
  // At its default the DVD target gives norm 0 and "_dvd_auto.mpg"; PAL gives 1 and
  // "_dvd_pal.mpg".
  Pick("devNorm", "PAL");
  TOutputOptions o = Build("dvd");
  EXPECT_EQ(o.Target, 3);
  EXPECT_EQ(o.TargetNorm, 1);
  EXPECT_EQ(o.FileExt, "_dvd_pal.mpg");

  Pick("vcdNorm", "NTSC");
  // This item's label gives the size alone: "352x288 - cif" becomes "352x288".
  Pick("vcdFrameSize", "352x288 - cif");
  Pick("vcdAspectRatio", "16:9");
  Pick("vcdAudioChannel", "Stereo");
  o = Build("vcd");
  EXPECT_EQ(o.FileExt, "_vcd_ntsc.mpg");
  EXPECT_EQ(o.FrameSize, "352x288");
  EXPECT_EQ(o.Aspect, "16:9");
  EXPECT_EQ(o.AudioChannels, 2);
  // The empty key takes its norm from the VCD page.
  EXPECT_EQ(Build("").FileExt, "__ntsc.mpg");

  Pick("aviAudioEncoder", "AAC");
  Pick("aviVideoEncoder", "X264");
  // Bit-rate items are in kbit/s, so "64" gives 64000.
  Pick("aviAudioBitRate", "64");
  o = Build("avi");
  EXPECT_EQ(o.AudioCodec, "aac");
  EXPECT_EQ(o.VideoCodec, "libx264");
  EXPECT_EQ(o.AudioBitrate, 64000);
  // Wav and Divx leave both codec names empty, the unset value.
  Pick("aviAudioEncoder", "Wav");
  Pick("aviVideoEncoder", "Divx");
  o = Build("avi");
  EXPECT_EQ(o.AudioCodec, "");
  EXPECT_EQ(o.VideoCodec, "");

  Pick("mp3AudioEncoder", "MP3");
  EXPECT_EQ(Build("mp3").AudioCodec, "libmp3lame");
  // The copy-timestamps box gives 0 when clear and -1 when checked.
  EXPECT_EQ(Build("mp3").CopyTimestamps, 0);
  Check("chkCopyTimestamp", true);
  EXPECT_EQ(Build("mp3").CopyTimestamps, -1);

  Check("chkAudioVolume", true);
  Text("edtAudioVolume", "200");
  EXPECT_EQ(Build("avi").AudioVolume, 200);
  // A volume text that is not a number gives -1, the unset value, not the 200 typed before.
  Text("edtAudioVolume", "loud");
  EXPECT_EQ(Build("avi").AudioVolume, -1);
  EXPECT_EQ(Build("mpeg").AudioVolume, -1);  // no reader for this target

  // One label carries size and rate: "544 *416/2000kbps" gives 544x416 at 2000000 bit/s. The name
  // then ends in ".ipod.mp4", not the default ".ipod".
  Pick("ipodoptionitem", "MP3G4 544 *416/2000kbps");
  o = Build("ipod");
  EXPECT_EQ(o.FileExt, ".ipod.mp4");
  EXPECT_EQ(o.VideoCodec, "mpeg4");
  EXPECT_EQ(o.AudioCodec, "aac");
  EXPECT_EQ(o.FrameSize, "544x416");
  EXPECT_EQ(o.VideoBitrate, 2000000);
  Pick("ipodoptionitem", "MP3G4 QVGA/192kbps");
  EXPECT_EQ(Build("ipod").FrameSize, "320x240");
}

TEST_F(OptionFrmTest, DurationBoxes) {
  // Times are typed in whole seconds and come out in milliseconds. Duration is end minus start, 95
  // - 10 giving 85000, with no clamping, so a start past the end gives -5000. An unreadable start
  // counts as 0, and with the box off both fields stay -1.
  struct {
    bool On;
    const char* Start;
    const char* End;
    int StartTime, Duration;
  } cases[] = {{true, "0", "95", 0, 95000},   {true, "10", "95", 10000, 85000}, {true, "100", "95", 100000, -5000},
               {true, "x", "95", 0, 95000},   {false, "10", "95", -1, -1}};
  SetDir(Out());
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.Start) + ".." + c.End);
    Check("chkDuration", c.On);
    Text("edtStartTime", QString::fromLatin1(c.Start));
    Build("mpeg");  // SetInputContext rewrites the end time, so set it after
    Text("edtEndTime", QString::fromLatin1(c.End));
    TOutputOptions o;
    // The record is built here directly, not through Build, whose SetInputContext would overwrite
    // the end time just typed.
    Dialog->BuildOutputOptions(QStringLiteral("mpeg"), o);
    EXPECT_EQ(o.StartTime, c.StartTime);
    EXPECT_EQ(o.Duration, c.Duration);
  }
}

TEST_F(OptionFrmTest, FreeNames) {
  const std::string dir = Folder.Folder();
  SetDir(Out());
  // With "(new)" and "(new1)" taken on disk, the first free name is "(new2)".
  TestSupport::WriteFile(dir + "clip(new).avi", "x");
  TestSupport::WriteFile(dir + "clip(new1).avi", "x");
  EXPECT_EQ(Build("avi").FileName, dir + "clip(new2).avi");
  // With overwriting on, files on disk no longer count, but names claimed in the batch still do.
  Check("chkOverwrite", true);
  Dialog->SetClaimedNames({});
  EXPECT_EQ(Build("avi").FileName, dir + "clip(new).avi");
  // The same stem twice in one batch: the second output does not replace the first.
  EXPECT_EQ(Build("avi", "/w/clip.mov").FileName, dir + "clip(new1).avi");

  // Only "(new1)" present: the "(new)" name is free.
  Check("chkOverwrite", false);
  Dialog->SetClaimedNames({});
  // The search starts again at "(new)" and takes the first free name, not the one after the
  // highest taken.
  std::filesystem::remove(dir + "clip(new).avi");
  EXPECT_EQ(Build("avi").FileName, dir + "clip(new).avi");

  // An input is never an output, even with overwriting on.
  Check("chkOverwrite", true);
  Dialog->SetClaimedNames({Out() + QStringLiteral("clip(new).avi")});
  EXPECT_EQ(Build("avi").FileName, dir + "clip(new1).avi");

  Dialog->SetClaimedNames({});
  // An input without an extension keeps its whole name as the stem.
  EXPECT_EQ(Build("avi", "/v/noext").FileName, dir + "noext(new).avi");
  // No separator is added after EditDir.
  SetDir(QStringLiteral("/out"));
  EXPECT_EQ(Build("avi", "/v/clip.mkv").FileName, "/outclip(new).avi");
}

TEST_F(OptionFrmTest, TargetButtonsAndPages) {
  // A new dialog starts on the rm10 target and its page, with the shared boxes such as
  // chkOverwrite on the VCD page.
  EXPECT_EQ(Dialog->FTargetKey, "rm10");
  EXPECT_EQ(Dialog->CurrentPage()->objectName(), "PRM10");
  EXPECT_EQ(Dialog->Control("chkOverwrite")->parentWidget()->objectName(), "PVCD");

  Dialog->btnConvertAVIClick(Dialog->Control("btnConvertAVI1"));  // the caption label acts as the button
  EXPECT_EQ(Dialog->FTargetKey, "avi");
  EXPECT_EQ(Dialog->CurrentPage()->objectName(), "PAVI");
  Dialog->btnConvertMPEGClick(Dialog->Control("btnConvertMPEG"));
  EXPECT_EQ(Dialog->FTargetKey, "mpeg");
  EXPECT_EQ(Dialog->CurrentPage()->objectName(), "PAVI");  // no page of its own

  // Shared boxes move between pages: DVD takes chkOverwrite onto PDVD, and the AVI click after it
  // leaves grpDuration there.
  Dialog->btnConvertDVDClick(Dialog->Control("btnConvertDVD"));
  EXPECT_EQ(Dialog->Control("chkOverwrite")->parentWidget()->objectName(), "PDVD");
  Dialog->btnConvertAVIClick(Dialog->Control("btnConvertAVI"));
  EXPECT_EQ(Dialog->Control("grpDuration")->parentWidget()->objectName(), "PDVD");
  Dialog->btnConvertOtherClick(Dialog->Control("btnConvertOther1"));
  // The empty key is the one whose record uses the "__auto.mpg" name.
  EXPECT_EQ(Dialog->FTargetKey, "");

  // 95.9 s gives 95; an unknown duration gives FFmpeg's marker divided likewise.
  Build("avi");
  EXPECT_EQ(Dialog->findChild<QLineEdit*>("edtEndTime")->text(), "95");
  FContext.Duration = UNKNOWN_DURATION;
  Dialog->SetInputContext(FContext);
  EXPECT_EQ(Dialog->findChild<QLineEdit*>("edtEndTime")->text(), QString::number(UNKNOWN_DURATION / 1000000));

  // ChooseFolder stands in for the folder picker. A chosen folder gets a trailing "/", and an
  // empty answer leaves EditDir as it was.
  Dialog->ChooseFolder = [] { return QStringLiteral("/media/out"); };
  Dialog->ChangeBtnClick(nullptr);
  EXPECT_EQ(Dialog->findChild<QLineEdit*>("EditDir")->text(), "/media/out/");
  Dialog->ChooseFolder = [] { return QString(); };
  Dialog->ChangeBtnClick(nullptr);
  EXPECT_EQ(Dialog->findChild<QLineEdit*>("EditDir")->text(), "/media/out/");

  // Cancel leaves FAccepted at 0; OK sets it.
  QTimer::singleShot(0, Dialog.get(), [this] { Dialog->CloseBtnClick(nullptr); });
  Dialog->exec();
  EXPECT_EQ(Dialog->FAccepted, 0);
  QTimer::singleShot(0, Dialog.get(), [this] { Dialog->ImageEx1Click(nullptr); });
  Dialog->exec();
  EXPECT_EQ(Dialog->FAccepted, 1);
}

// A text that is not wholly an integer gives the default. Leading spaces pass, but a trailing
// space, a decimal point, an empty text or a value beyond int's range do not. "$" marks hex, so
// "$1F" gives 31.
TEST(StrToIntDefTest, Texts) {
  EXPECT_EQ(StrToIntDef("12", 0), 12);
  EXPECT_EQ(StrToIntDef("  -7", 0), -7);
  EXPECT_EQ(StrToIntDef("$1F", 0), 31);
  EXPECT_EQ(StrToIntDef("23.976", 200), 200);
  EXPECT_EQ(StrToIntDef("", 64), 64);
  EXPECT_EQ(StrToIntDef("12 ", 1), 1);
  EXPECT_EQ(StrToIntDef("99999999999", 5), 5);
}

}  // namespace

TREVACON_TEST_MAIN
