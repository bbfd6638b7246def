// The output options of one job and its output file name, from the dialog's state.
#include "app/OptionFrm.h"

#include "app/OutputTargets.h"
#include "shared/StrToInt.h"
#include "ui_OptionFrm.h"

#include <QComboBox>
#include <QDir>
#include <QFileInfo>

namespace {

// Tested with contains, a substring match: ".vcd", ".svcd" and ".dvd" match, and so does any piece
// of this string, such as ".".
const QString DiscSuffixes = QStringLiteral(".vcd.svcd.dvd");

// "PAL" gives 1 and "NTSC" gives 2. "Auto" and any other text, including a missing box's empty
// text, give 0. The match is case-sensitive.
int NormOf(const QString& AText) {
  int norm = 0;
  if (AText == u"Auto") norm = 0;
  if (AText == u"PAL") norm = 1;
  if (AText == u"NTSC") norm = 2;
  return norm;
}

// The last path component without its extension (from the last "."); a name without "." whole.
QString StemOf(const QString& APath) {
  // Only "/" separates components. For example, "/in/clip.v1.avi" gives "clip.v1", and ".avi"
  // gives the empty stem.
  const QString name = APath.mid(APath.lastIndexOf(u'/') + 1);
  const qsizetype dot = name.lastIndexOf(u'.');
  return dot >= 0 ? name.left(dot) : name;
}

// Resolves against the current directory and folds "." and ".." parts, so "out/./a.mp4" and
// "out/a.mp4" compare equal; letter case still counts.
QString NormalisedPath(const QString& APath) { return QDir::cleanPath(QFileInfo(APath).absoluteFilePath()); }

}  // namespace

// Replaces the whole set, dropping the names that earlier BuildOutputOptions calls claimed.
void TfrmOption::SetClaimedNames(const QStringList& APaths) {
  FClaimedNames.clear();
  for (const QString& path : APaths) FClaimedNames.insert(NormalisedPath(path));
}

bool TfrmOption::IsClaimed(const QString& APath) const { return FClaimedNames.contains(NormalisedPath(APath)); }

// Fills a local record and copies it to AOptions only at the end. The order is: duration, page
// reader, the table's fixed settings or the disc target and norm, then the suffix and a free name.
// Each call claims its name, so two calls for one input and key give "(new)", then "(new1)".
void TfrmOption::BuildOutputOptions(const QString& AKey, TOutputOptions& AOptions) {
  TOutputOptions options;
  InitOutputOptions(options);
  QString suffix = u'.' + AKey.trimmed().toLower();

  if (ui->chkDuration->isChecked()) {
    // The boxes hold seconds, stored as milliseconds. When both are positive the end becomes a
    // length: start 10 and end 25 give StartTime 10000 and Duration 15000.
    options.StartTime = StrToIntDef(ui->edtStartTime->text().toStdString(), 0) * 1000;
    options.Duration = StrToIntDef(ui->edtEndTime->text().toStdString(), 0) * 1000;
    if (options.StartTime > 0 && options.Duration > 0) options.Duration -= options.StartTime;
  }

  if (suffix == u".vcd") ReadVcdOptions(options);
  if (suffix == u".svcd") ReadSvcdOptions(options);
  if (suffix == u".dvd") ReadDvdOptions(options);
  if (suffix == u".avi") ReadAviOptions(options);
  if (suffix == u".ipod") ReadIpodOptions(options, suffix);
  if (suffix == u".mp3") ReadMp3Options(options);

  // The lookup drops the dot. A non-disc row's fixed settings run after the page reader, so they
  // win, and the row's suffix replaces the key's: "rm20" gives ".rm".
  const TOutputTarget* target = FindOutputTarget(suffix.mid(1).toStdString());
  if (target && target->Target == 0) {
    if (target->Fixed) target->Fixed(options);
    suffix = QString::fromLatin1(target->Suffix);
  } else if (DiscSuffixes.contains(suffix)) {
    // Any other part of the disc suffixes (the empty key's ".") is a DVD named by the VCD page's norm.
    options.Target = target ? target->Target : 3;
    const char* normBox = suffix == u".svcd" ? "svcdNorm" : suffix == u".dvd" ? "devNorm" : "vcdNorm";
    const QComboBox* box = Box(QString::fromLatin1(normBox));
    options.TargetNorm = NormOf(box ? box->currentText() : QString());
    options.FallbackNorm = 1;
  }

  options.Timestamp = 0;

  // Disc suffixes are rebuilt from key and norm: "svcd" in NTSC gives "_svcd_ntsc.mpg", and norm 0
  // gives "_svcd_auto.mpg". A key with neither a row nor a disc match, such as "mp3", keeps
  // ".mp3".
  if (DiscSuffixes.contains(suffix)) {
    const char* norm = options.TargetNorm == 1 ? "_pal.mpg" : options.TargetNorm == 2 ? "_ntsc.mpg" : "_auto.mpg";
    suffix = u'_' + suffix.mid(1) + QLatin1String(norm);
  }
  options.FileExt = suffix.toStdString();

  const QString input = QString::fromStdString(FInputContext.FileName);
  // No separator is added: "/out/" and "clip" give "/out/clip".
  const QString base = ui->EditDir->text() + StemOf(input);
  const QString name = ChooseFreeName(base, suffix);
  FClaimedNames.insert(NormalisedPath(name));
  options.FileName = name.toStdString();
  AOptions = options;
}

// The bare ABase+ASuffix is never tried. For "/out/clip" and ".mp4" it tries "/out/clip(new).mp4",
// then "(new1)", "(new2)" and onward until one is free.
QString TfrmOption::ChooseFreeName(const QString& ABase, const QString& ASuffix) {
  const bool overwrite = ui->chkOverwrite->isChecked();
  // An existing file is replaced only when overwriting is on; a name that another output of the
  // batch took, or that names an input, is never used.
  auto taken = [&](const QString& ACandidate) {
    return IsClaimed(ACandidate) || (!overwrite && QFileInfo::exists(ACandidate));
  };
  QString candidate = ABase + QStringLiteral("(new)") + ASuffix;
  for (int n = 1; taken(candidate); ++n) candidate = ABase + QStringLiteral("(new") + QString::number(n) + u')' + ASuffix;
  return candidate;
}

// ---- page readers ----

void TfrmOption::ReadVolume(TOutputOptions& AOptions) {
  // Only when checked; non-numeric text gives -1.
  if (ui->chkAudioVolume->isChecked())
    AOptions.AudioVolume = StrToIntDef(ui->edtAudioVolume->text().toStdString(), -1);
}

// Boxes are named APrefix plus kind, e.g. "vcdAudioChannel". A missing box leaves its field
// unchanged, and so does index 0 for frame size, aspect and encoders.
void TfrmOption::ReadAudioVideoBoxes(const QString& APrefix, TOutputOptions& AOptions, bool AFrameSize) {
  auto box = [&](const char* AKind) -> const QComboBox* { return Box(APrefix + QLatin1String(AKind)); };
  auto text = [&](const char* AKind) { const QComboBox* b = box(AKind); return b ? b->currentText() : QString(); };
  auto beyondFirst = [&](const char* AKind) { const QComboBox* b = box(AKind); return b && b->currentIndex() > 0; };

  if (const QComboBox* channels = box("AudioChannel")) {
    if (channels->currentText() == u"Mono") AOptions.AudioChannels = 1;
    if (channels->currentText() == u"Stereo") AOptions.AudioChannels = 2;
  }
  // Non-numeric text, as in a box with nothing selected, gives 22050.
  if (box("AudioSampleRate")) AOptions.AudioSampleRate = StrToIntDef(text("AudioSampleRate").toStdString(), 22050);
  if (AFrameSize && beyondFirst("FrameSize")) {
    const QString size = text("FrameSize");
    const qsizetype blank = size.indexOf(u' ');
    // Keeps the text before the first blank: "352x288 (PAL)" gives "352x288".
    AOptions.FrameSize = (blank > 0 ? size.left(blank) : size).toStdString();
  }
  ReadVolume(AOptions);
  if (beyondFirst("AspectRatio")) AOptions.Aspect = text("AspectRatio").toStdString();
  // The box holds kbit/s: "128" gives 128000, and non-numeric text gives 64000.
  if (box("AudioBitRate")) AOptions.AudioBitrate = StrToIntDef(text("AudioBitRate").toStdString(), 64) * 1000;
  if (beyondFirst("VideoEncoder")) {
    // Compared lower-cased; a name not listed leaves the codec unchanged.
    const QString encoder = text("VideoEncoder").toLower();
    if (encoder == u"xvid") AOptions.VideoCodec = "libxvid";
    if (encoder == u"x264") AOptions.VideoCodec = "libx264";
  }
  if (beyondFirst("AudioEncoder")) {
    const QString encoder = text("AudioEncoder").toLower();
    if (encoder == u"aac") AOptions.AudioCodec = "aac";  // in place of libfaac, which is not available
    if (encoder == u"ac3") AOptions.AudioCodec = "ac3";
    if (encoder == u"flac") AOptions.AudioCodec = "flac";
    if (encoder == u"mp3") AOptions.AudioCodec = "libmp3lame";
  }
}

void TfrmOption::ReadVcdOptions(TOutputOptions& AOptions) { ReadAudioVideoBoxes(QStringLiteral("vcd"), AOptions, true); }
void TfrmOption::ReadSvcdOptions(TOutputOptions& AOptions) { ReadAudioVideoBoxes(QStringLiteral("svcd"), AOptions, false); }
void TfrmOption::ReadDvdOptions(TOutputOptions& AOptions) { ReadAudioVideoBoxes(QStringLiteral("dvd"), AOptions, false); }
void TfrmOption::ReadAviOptions(TOutputOptions& AOptions) { ReadAudioVideoBoxes(QStringLiteral("avi"), AOptions, false); }

void TfrmOption::ReadMp3Options(TOutputOptions& AOptions) {
  ReadAudioVideoBoxes(QStringLiteral("mp3"), AOptions, false);
  AOptions.CopyTimestamps = ui->chkCopyTimestamp->isChecked() ? -1 : 0;
}

// Reads no other boxes. A missing box or an index outside 0..4 changes nothing, and the suffix
// stays ".ipod". Item 2 gives 600000 bit/s at 320x240; item 4 gives 2000000 at 544x416.
// ".ipod.mp4" has no table row, so it stays the suffix.
void TfrmOption::ReadIpodOptions(TOutputOptions& AOptions, QString& ASuffix) {
  // Each item names a video rate in kbit/s.
  static const int rates[] = {192, 384, 600, 768, 2000};
  const QComboBox* box = Box(QStringLiteral("ipodoptionitem"));
  const int item = box ? box->currentIndex() : -1;
  if (item < 0 || item > 4) return;
  AOptions.VideoCodec = "mpeg4";
  AOptions.AudioCodec = "aac";  // in place of libfaac, which is not available
  AOptions.FrameSize = item < 4 ? "320x240" : "544x416";
  AOptions.VideoBitrate = rates[item] * 1000;
  ASuffix = QStringLiteral(".ipod.mp4");
}
