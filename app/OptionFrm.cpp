/*
 * Builds the output-option dialog and records the target chosen in it. A static table, one entry
 * per notebook page, names combo boxes and the kind that gives each one its label and item list.
 * At construction these become labels and combos laid out in two columns on the matching page.
 * Each target button, or its twin named with a trailing "1", highlights itself and switches the
 * notebook to the page whose caption matches the target key, storing that key in FTargetKey. For
 * the vcd, svcd and dvd pages, the shared volume, duration, overwrite and timestamp controls are
 * moved onto that page. FAccepted is reset to 0 on each programmatic show and set to 1 only by the
 * OK image, so callers read it after exec().
 */
#include "app/OptionFrm.h"

#include "platform/FormFont.h"
#include "platform/WindowHelpers.h"
#include "shared/FormBinding.h"
#include "shared/PublicFunctionUnit.h"
#include "shared/WindowPlacement.h"
#include "ui_OptionFrm.h"

#include <QComboBox>
#include <algorithm>
#include <QFileDialog>
#include <QLabel>
#include <QShowEvent>

// The dialog held by the rest of the program. The destructor resets it to null when it points at
// the dialog being destroyed.
TfrmOption* frmOption = nullptr;

namespace {

// ---- The pages' boxes, as data ----

struct TItemList {
  QStringList Items;
  // This value is passed straight to setCurrentIndex, so -1 leaves the combo with no item shown.
  int Default;  // -1: nothing selected
};

enum class TBoxKind { SampleRate, Aspect, FrameSize, AudioBitRate, VideoBitRate, VideoEncoder, AudioEncoder, Channels, Norm, Own };

// Returns a shared static list per kind. Own, which has no list of its own here, gets an empty
// list with no selection. For example, SampleRate's default of 2 selects "44100".
const TItemList& KindList(TBoxKind AKind) {
  static const TItemList sampleRate{{"22050", "32000", "44100", "48000"}, 2};
  static const TItemList aspect{{"Auto", "4:3", "16:9", "37:20", "47:20"}, 0};
  static const TItemList frameSize{
      {"Auto - Original", "128x96 - sqcif", "176x144 - qcif", "352x288 - cif", "704x576 - 4cif", "160x120 - qqvga",
       "320x240 - qvga", "640x480 - vga", "800x600 - svga", "1024x768 - xga", "1600x1200 - uxga", "2048x1536 - qxga",
       "1280x1024 - sxga", "2560x2048 - qsxga", "5120x4096 - hsxga", "852x480 - wvga", "1366x768 - wxga",
       "1600x1024 - wsxga", "1920x1200 - wuxga", "2560x1600 - woxga", "3200x2048 - wqsxga", "3840x2400 - wquxga",
       "6400x4096 - whsxga", "7680x4800 - whuxga", "320x200 - cga", "640x350 - ega", "852x480 - hd480",
       "1280x720 - hd720", "1920x1080 - hd1080"},
      0};
  static const TItemList audioBitRate{{"32", "48", "56", "64", "80", "96", "112", "128", "160"}, 7};
  static const TItemList videoBitRate{{"23.976", "24", "25", "29", "30", "50", "59", "59.94"}, 2};
  static const TItemList videoEncoder{{"Auto", "XviD", "X264"}, 0};
  static const TItemList audioEncoder{{"Auto", "AAC", "AC3", "FLAC", "MP3"}, 0};
  static const TItemList channels{{"Mono", "Stereo"}, 0};
  static const TItemList norm{{"Auto", "PAL", "NTSC"}, 0};
  switch (AKind) {
    case TBoxKind::SampleRate: return sampleRate;
    case TBoxKind::Aspect: return aspect;
    case TBoxKind::FrameSize: return frameSize;
    case TBoxKind::AudioBitRate: return audioBitRate;
    case TBoxKind::VideoBitRate: return videoBitRate;
    case TBoxKind::VideoEncoder: return videoEncoder;
    case TBoxKind::AudioEncoder: return audioEncoder;
    case TBoxKind::Channels: return channels;
    case TBoxKind::Norm: return norm;
    case TBoxKind::Own: break;
  }
  static const TItemList none{{}, -1};
  return none;
}

// Own yields an empty label, so boxes of that kind must carry their own label.
const char* KindLabel(TBoxKind AKind) {
  switch (AKind) {
    case TBoxKind::SampleRate: return "Audio Sample Rate (Hz)";
    case TBoxKind::Aspect: return "Aspect Ratio";
    case TBoxKind::FrameSize: return "Frame Size";
    case TBoxKind::AudioBitRate: return "Audio Bit Rate";
    case TBoxKind::VideoBitRate: return "Video Bit Rate";
    case TBoxKind::VideoEncoder: return "VideoEncoder";
    case TBoxKind::AudioEncoder: return "AudioEncoder";
    case TBoxKind::Channels: return "Audio Channel";
    case TBoxKind::Norm: return "Norm";
    case TBoxKind::Own: break;
  }
  return "";
}

struct TBox {
  QString Name;
  TBoxKind Kind;
  // An empty label means CreatePages uses the label of the kind.
  QString Label;     // empty: the kind's label
  // Read only when Kind is Own; other kinds take their list from KindList.
  TItemList Own{};   // the list of a box of its own
};

struct TPage {
  const char* Panel;  // the notebook page that holds the boxes
  std::vector<TBox> Boxes;
};

// The box name's suffix per kind when a page names its boxes by prefix.
const char* KindSuffix(TBoxKind AKind) {
  switch (AKind) {
    case TBoxKind::SampleRate: return "AudioSampleRate";
    case TBoxKind::Aspect: return "AspectRatio";
    case TBoxKind::FrameSize: return "FrameSize";
    case TBoxKind::AudioBitRate: return "AudioBitRate";
    case TBoxKind::VideoBitRate: return "VideoBitRate";
    case TBoxKind::VideoEncoder: return "VideoEncoder";
    case TBoxKind::AudioEncoder: return "AudioEncoder";
    case TBoxKind::Channels: return "AudioChannel";
    default: return "";
  }
}

// Keeps the order of AKinds, which decides each box's slot on the page. For example,
// Prefixed("vcd", AllEight) yields vcdAspectRatio, vcdFrameSize, vcdVideoBitRate and so on.
std::vector<TBox> Prefixed(const QString& APrefix, std::initializer_list<TBoxKind> AKinds) {
  std::vector<TBox> boxes;
  for (TBoxKind kind : AKinds) boxes.push_back({APrefix + QString::fromLatin1(KindSuffix(kind)), kind, {}});
  return boxes;
}

using K = TBoxKind;
const std::initializer_list<TBoxKind> AllEight = {K::Aspect,       K::FrameSize,    K::VideoBitRate, K::AudioBitRate,
                                                  K::VideoEncoder, K::AudioEncoder, K::SampleRate,   K::Channels};
const std::initializer_list<TBoxKind> SwfSeven = {K::Aspect,       K::FrameSize,    K::VideoBitRate, K::AudioBitRate,
                                                  K::VideoEncoder, K::AudioEncoder, K::SampleRate};
const std::initializer_list<TBoxKind> AudioThree = {K::Aspect, K::SampleRate, K::AudioBitRate};

// Appends AMore after ABoxes, so the added boxes take the following slots.
std::vector<TBox> With(std::vector<TBox> ABoxes, std::vector<TBox> AMore) {
  ABoxes.insert(ABoxes.end(), AMore.begin(), AMore.end());
  return ABoxes;
}

// Replaces the list of the box named AName.
std::vector<TBox> Override(std::vector<TBox> ABoxes, const QString& AName, TItemList AList) {
  // Every box of that name is replaced, and the list is returned unchanged when no box has it.
  for (TBox& box : ABoxes)
    if (box.Name == AName) {
      // The label is copied before Kind becomes Own, because KindLabel(Own) is empty and the box
      // would otherwise lose its label.
      box.Label = QString::fromLatin1(KindLabel(box.Kind));
      box.Kind = K::Own;
      box.Own = std::move(AList);
    }
  return ABoxes;
}

TBox Own(const char* AName, const char* ALabel, TItemList AList) { return {QString::fromLatin1(AName), K::Own, QString::fromLatin1(ALabel), std::move(AList)}; }
TBox Kind(const char* AName, TBoxKind AKind, const char* ALabel = "") {
  return {QString::fromLatin1(AName), AKind, QString::fromLatin1(ALabel)};
}

// Built once on first use. Each entry is matched to a notebook page by object name, and a box's
// name becomes its combo's object name, which is how Box() finds it later.
const std::vector<TPage>& Pages() {
  static const std::vector<TPage> pages = [] {
    std::vector<TPage> p;
    p.push_back({"PVCD", With(Prefixed("vcd", AllEight), {Kind("vcdNorm", K::Norm)})});
    p.push_back({"PSVCD", With(Prefixed("svcd", AllEight), {Kind("svcdNorm", K::Norm)})});
    p.push_back({"PDVD", With(Prefixed("dvd", AllEight), {Kind("devNorm", K::Norm)})});
    p.push_back({"P3GP",
                 {Kind("gpAudioChannel", K::Channels), Kind("gpAudioSampleRate", K::SampleRate),
                  Own("gpFrameSize", "Frame Size", {{"128x96"}, 0}), Own("gpVideoBitRate", "Video Bit Rate", {{"200"}, 0}),
                  Own("gpAudioBitRate", "Audio Bit Rate",
                      {{"32", "48", "64", "80", "96", "128", "160", "192", "224", "256", "320", "384", "448"}, 0})}});
    std::vector<TBox> avi = Prefixed("avi", AllEight);
    avi = Override(avi, "aviVideoEncoder",
                   {{"Auto", "Divx", "Xvid", "X264", "Ms-mpeg4", "Ms-mpeg4v2", "H263", "H263p", "H264", "huffYUV", "M-JPEG",
                     "Svq1", "Flv"},
                    0});
    avi = Override(avi, "aviAudioEncoder", {{"Auto", "AAC", "AC3", "FLAC", "MP3", "Wav"}, 0});
    // Default -1 leaves the AVI sample rate unselected, unlike the shared sample-rate list, which
    // selects 44100.
    avi = Override(avi, "aviAudioSampleRate", {{"22050", "24000", "44100", "48000"}, -1});
    p.push_back({"PAVI", avi});
    p.push_back({"PFLV", {Own("flvAudioSampleRate", "Audio Sample Rate (Hz)", {{"22050"}, -1})}});
    p.push_back({"PiPod",
                 {Own("ipodoptionitem", "Option Items",
                      {{"MP3G4 QVGA/192kbps", "MP3G4 QVGA/384bps", "MP3G4 QVGA/600kbps", "MPEG4 QVGA/768kbps",
                        "MP3G4 544 *416/2000kbps"},
                       -1})}});
    // An explicit label replaces the kind's label for these two boxes.
    p.push_back({"PMKV", {Kind("mkvVideoEncoder", K::VideoEncoder, "Video Encoder"),
                          Kind("mkvAudioEncoder", K::AudioEncoder, "Audio Encoder")}});
    p.push_back({"PMOV", Prefixed("mov", {K::Aspect, K::VideoBitRate, K::AudioBitRate, K::VideoEncoder, K::SampleRate})});
    // The kind, not the name, decides the list shown: these combos carry encoder names but list
    // bit rates.
    p.push_back({"PMP4", {Kind("mp4FrameSize", K::FrameSize), Kind("mp4VideoEncoder", K::VideoBitRate, "Video Bit Rate"),
                          Kind("mp4AudioEncoder", K::AudioBitRate, "Audio Bit Rate")}});
    p.push_back({"POGG", {Kind("oggVideoEncoder", K::VideoEncoder), Kind("oggAudioEncoder", K::AudioEncoder)}});
    p.push_back({"PPSP", {Kind("pspVideoEncoder", K::VideoEncoder), Kind("pspAudioEncoder", K::AudioEncoder),
                          Kind("pspAudioSampleRate", K::SampleRate)}});
    p.push_back({"PRM10", {Kind("rm10VideoEncoder", K::VideoEncoder)}});
    p.push_back({"PRM20", {Kind("rm20VideoEncoder", K::VideoEncoder)}});
    p.push_back({"PSWF", Prefixed("swf", SwfSeven)});
    p.push_back({"PWMV", Prefixed("wmv", SwfSeven)});
    p.push_back({"PM1V", Prefixed("m1v", SwfSeven)});
    p.push_back({"PM2V", Prefixed("m2v", SwfSeven)});
    p.push_back({"PAAC", Prefixed("aac", AudioThree)});
    p.push_back({"PAC3", Prefixed("ac3", AudioThree)});
    p.push_back({"PMP2", Prefixed("mp2", AudioThree)});
    p.push_back({"PMP3", Prefixed("mp3", {K::Aspect, K::SampleRate, K::Channels, K::AudioEncoder, K::AudioBitRate})});
    p.push_back({"PWAV", Prefixed("wav", SwfSeven)});
    p.push_back({"PWMA", Prefixed("wma", SwfSeven)});
    return p;
  }();
  return pages;
}

// The target buttons in table order: button, caption label and key.
struct TTarget {
  const char* Button;
  const char* Key;
};
// Buttons in the order HighlightTarget scans them. The last entry's key is empty, matching
// btnConvertOtherClick.
const TTarget Targets[] = {{"btnConvertRM", "rm10"}, {"btnConvertSWF", "swf"},   {"btnConvertMOV", "mov"},
                           {"btnConvertAVI", "avi"}, {"btnConvertMPEG", "mpeg"}, {"btnConvertWMV", "wmv"},
                           {"btnConvertDVD", "dvd"}, {"btnConvert3GP", "3gp"},   {"btnConvertMP4", "mp4"},
                           {"btnConvertOther", ""}};

}  // namespace

TfrmOption::TfrmOption(QWidget* AOwner) : QDialog(AOwner), ui(std::make_unique<Ui::TfrmOption>()) {
  ui->setupUi(this);
  Platform::MakeFrameless(this);
  setFixedSize(697, 486);
  // Dragging on Image5 moves the frameless window, started by Image5MouseDown.
  FMover = new Platform::TWindowMover(ui->Image5, this);
  // CreatePages runs before SetFormFont, so the labels and combos it creates already exist when
  // the font is set.
  CreatePages();
  Platform::SetFormFont(this, "Tahoma");
  // Kept as a replaceable function, so ChangeBtnClick asks it for the folder and does nothing when
  // it is unset or returns an empty string.
  ChooseFolder = [this] {
    return QFileDialog::getExistingDirectory(this, QString(), QString(),
                                             QFileDialog::ShowDirsOnly | QFileDialog::DontUseNativeDialog);
  };
  // Each target has two controls, the button and its "1" twin, bound to the same handler. ImageEx2
  // and ChangeBtn share ImageEx1's hover handlers, which tell the controls apart by Sender.
  BindEvents<TfrmOption>(this, {
      {"btnConvertRM", TFormEvent::Click, &TfrmOption::btnConvertRMClick},
      {"btnConvertRM1", TFormEvent::Click, &TfrmOption::btnConvertRMClick},
      {"btnConvertSWF", TFormEvent::Click, &TfrmOption::btnConvertSWFClick},
      {"btnConvertSWF1", TFormEvent::Click, &TfrmOption::btnConvertSWFClick},
      {"btnConvertMOV", TFormEvent::Click, &TfrmOption::btnConvertMOVClick},
      {"btnConvertMOV1", TFormEvent::Click, &TfrmOption::btnConvertMOVClick},
      {"btnConvertAVI", TFormEvent::Click, &TfrmOption::btnConvertAVIClick},
      {"btnConvertAVI1", TFormEvent::Click, &TfrmOption::btnConvertAVIClick},
      {"btnConvertMPEG", TFormEvent::Click, &TfrmOption::btnConvertMPEGClick},
      {"btnConvertMPEG1", TFormEvent::Click, &TfrmOption::btnConvertMPEGClick},
      {"btnConvertWMV", TFormEvent::Click, &TfrmOption::btnConvertWMVClick},
      {"btnConvertWMV1", TFormEvent::Click, &TfrmOption::btnConvertWMVClick},
      {"btnConvertDVD", TFormEvent::Click, &TfrmOption::btnConvertDVDClick},
      {"btnConvertDVD1", TFormEvent::Click, &TfrmOption::btnConvertDVDClick},
      {"btnConvert3GP", TFormEvent::Click, &TfrmOption::btnConvert3GPClick},
      {"btnConvert3GP1", TFormEvent::Click, &TfrmOption::btnConvert3GPClick},
      {"btnConvertMP4", TFormEvent::Click, &TfrmOption::btnConvertMP4Click},
      {"btnConvertMP41", TFormEvent::Click, &TfrmOption::btnConvertMP4Click},
      {"btnConvertOther", TFormEvent::Click, &TfrmOption::btnConvertOtherClick},
      {"btnConvertOther1", TFormEvent::Click, &TfrmOption::btnConvertOtherClick},
      {"ChangeBtn", TFormEvent::Click, &TfrmOption::ChangeBtnClick},
      {"ImageEx1", TFormEvent::Click, &TfrmOption::ImageEx1Click},
      {"ImageEx2", TFormEvent::Click, &TfrmOption::ImageEx2Click},
      {"CloseBtn", TFormEvent::Click, &TfrmOption::CloseBtnClick},
      {"ImageEx1", TFormEvent::MouseEnter, &TfrmOption::ImageEx1MouseEnter},
      {"ImageEx1", TFormEvent::MouseLeave, &TfrmOption::ImageEx1MouseLeave},
      {"ImageEx2", TFormEvent::MouseEnter, &TfrmOption::ImageEx1MouseEnter},
      {"ImageEx2", TFormEvent::MouseLeave, &TfrmOption::ImageEx1MouseLeave},
      {"ChangeBtn", TFormEvent::MouseEnter, &TfrmOption::ImageEx1MouseEnter},
      {"ChangeBtn", TFormEvent::MouseLeave, &TfrmOption::ImageEx1MouseLeave},
      {"Image5", TFormEvent::MouseDown, &TfrmOption::Image5MouseDown},
  });
  // The time and volume boxes take input only while their adjustment is switched on.
  connect(ui->chkDuration, &QCheckBox::toggled, ui->edtStartTime, &QWidget::setEnabled);
  connect(ui->chkDuration, &QCheckBox::toggled, ui->edtEndTime, &QWidget::setEnabled);
  connect(ui->chkAudioVolume, &QCheckBox::toggled, ui->edtAudioVolume, &QWidget::setEnabled);
  // FormCreate selects the RM target, so FTargetKey is "rm10" before the user picks any target.
  FormCreate();
}

TfrmOption::~TfrmOption() {
  // Another instance leaves the global untouched.
  if (frmOption == this) frmOption = nullptr;
}

// Every page is registered under its lowercased caption property, which is how SelectTarget finds
// it by key. A page with no table entry keeps only its designed controls.
void TfrmOption::CreatePages() {
  const std::vector<TPage>& pages = Pages();
  for (int i = 0; i < ui->Notebook1->count(); ++i) {
    QWidget* page = ui->Notebook1->widget(i);
    FPagesByCaption.insert(page->property("caption").toString().toLower(), page);
    const auto spec = std::find_if(pages.begin(), pages.end(),
                                   [page](const TPage& p) { return page->objectName() == QLatin1String(p.Panel); });
    if (spec == pages.end()) continue;
    int slot = 0;
    for (const TBox& box : spec->Boxes) {
      const TItemList& list = box.Kind == K::Own ? box.Own : KindList(box.Kind);
      // Two columns, 335 pixels apart, with 28-pixel rows. Slot 5, for example, lands at x 345 and
      // y 66: the label at y 69, the combo at x 490.
      const int x = (slot % 2) * 335 + 10;
      const int y = (slot / 2) * 28 + 10;
      auto* label = new QLabel(box.Label.isEmpty() ? QString::fromLatin1(KindLabel(box.Kind)) : box.Label, page);
      label->setGeometry(x, y + 3, 140, 16);
      auto* combo = new QComboBox(page);
      combo->setObjectName(box.Name);
      combo->setEditable(false);
      combo->addItems(list.Items);
      combo->setCurrentIndex(list.Default);
      combo->setGeometry(x + 145, y, 180, 21);
      ++slot;
    }
  }
}

void TfrmOption::FormCreate() {
  // The mask is 2 pixels larger than the window in each direction, with a radius of 10.
  Platform::SetRoundedMask(this, width() + 2, height() + 2, 10);
  btnConvertRMClick(ui->btnConvertRM);
}

// The reset stops an earlier OK from counting for this showing.
void TfrmOption::FormShow() { FAccepted = 0; }

void TfrmOption::showEvent(QShowEvent* AEvent) {
  QDialog::showEvent(AEvent);
  // Only programmatic shows centre the dialog on its parent and reset FAccepted.
  if (AEvent->spontaneous()) return;
  CentreOn(this, parentWidget());
  Guarded([this] { FormShow(); });
}

void TfrmOption::TargetClick(QObject* Sender, const char* AKey) {
  HighlightTarget(Sender);
  SelectTarget(QString::fromLatin1(AKey));
}

void TfrmOption::btnConvertRMClick(QObject* Sender) { TargetClick(Sender, "rm10"); }
void TfrmOption::btnConvertSWFClick(QObject* Sender) { TargetClick(Sender, "swf"); }
void TfrmOption::btnConvertMOVClick(QObject* Sender) { TargetClick(Sender, "mov"); }
void TfrmOption::btnConvertAVIClick(QObject* Sender) { TargetClick(Sender, "avi"); }
void TfrmOption::btnConvertMPEGClick(QObject* Sender) { TargetClick(Sender, "mpeg"); }
void TfrmOption::btnConvertWMVClick(QObject* Sender) { TargetClick(Sender, "wmv"); }
void TfrmOption::btnConvertDVDClick(QObject* Sender) { TargetClick(Sender, "dvd"); }
void TfrmOption::btnConvert3GPClick(QObject* Sender) { TargetClick(Sender, "3gp"); }
void TfrmOption::btnConvertMP4Click(QObject* Sender) { TargetClick(Sender, "mp4"); }
void TfrmOption::btnConvertOtherClick(QObject* Sender) { TargetClick(Sender, ""); }

// First every button is set to the GetUp image, then the one whose button or "1" twin is Sender
// gets GetDown. A Sender matching no entry leaves every button up.
void TfrmOption::HighlightTarget(QObject* Sender) {
  for (const TTarget& t : Targets)
    LoadButtonImage(findChild<TImageEx*>(QString::fromLatin1(t.Button)), QStringLiteral("GetUp"), QStringLiteral("JPG"));
  for (const TTarget& t : Targets) {
    const QString name = QString::fromLatin1(t.Button);
    auto* button = findChild<TImageEx*>(name);
    if (Sender == button || Sender == findChild<QWidget*>(name + u'1')) {
      LoadButtonImage(button, QStringLiteral("GetDown"), QStringLiteral("JPG"));
      return;
    }
  }
}

// The lowercased key is stored even when no page's caption matches it. The lookup then yields null
// and the notebook stays on its current page.
void TfrmOption::SelectTarget(const QString& AKey) {
  FTargetKey = AKey.toLower();
  QWidget* page = FPagesByCaption.value(FTargetKey);
  if (!page) return;
  ui->Notebook1->setCurrentWidget(page);
  // Only these three keys pull the shared controls onto the new page; for other targets the
  // controls stay wherever they were last moved.
  if (FTargetKey == u"vcd" || FTargetKey == u"svcd" || FTargetKey == u"dvd") MoveSharedControls(page);
}

// Each control keeps its coordinates from the old parent, and a control already on APanel is left
// alone.
void TfrmOption::MoveSharedControls(QWidget* APanel) {
  for (QWidget* control : {static_cast<QWidget*>(ui->grpAudioVolume), static_cast<QWidget*>(ui->grpDuration),
                           static_cast<QWidget*>(ui->chkOverwrite), static_cast<QWidget*>(ui->chkCopyTimestamp)}) {
    if (control->parentWidget() == APanel) continue;
    const QPoint at = control->pos();
    control->setParent(APanel);
    control->move(at);
    control->show();  // a new parent hides a widget
  }
}

void TfrmOption::SetInputContext(const TInputInfo& AContext) {
  // Stored whole, then only its duration is shown, as the end time.
  FInputContext = AContext;
  // Microseconds to whole seconds, truncated toward zero (a duration FFmpeg does not know gives
  // its no-value marker divided likewise).
  ui->edtEndTime->setText(QString::number(AContext.Duration / 1000000));
}

void TfrmOption::ChangeBtnClick(QObject*) {
  const QString folder = ChooseFolder ? ChooseFolder() : QString();
  // A cancelled choice leaves EditDir as it was. A trailing slash is added, matching the folder
  // text Add Files sets.
  if (!folder.isEmpty()) ui->EditDir->setText(folder + u'/');
}

void TfrmOption::ImageEx1Click(QObject*) {
  // Set before accept(), so the caller sees 1 after exec() returns.
  FAccepted = 1;
  accept();
}

void TfrmOption::ImageEx2Click(QObject*) { reject(); }
void TfrmOption::CloseBtnClick(QObject*) { reject(); }

void TfrmOption::LoadHover(QObject* Sender, bool AEnter) {
  struct TPair {
    TImageEx* Control;
    const char* Enter;
    const char* Leave;
  };
  // For ChangeBtn the image names run the other way: "ChangeBtn" on enter, "ChangeBtn1" on leave.
  const TPair pairs[] = {{ui->ImageEx1, "OK1", "OK"}, {ui->ImageEx2, "Cancel1", "Cancel"}, {ui->ChangeBtn, "ChangeBtn", "ChangeBtn1"}};
  // Controls not in the table are ignored.
  for (const TPair& p : pairs)
    if (Sender == p.Control) {
      LoadButtonImage(p.Control, QString::fromLatin1(AEnter ? p.Enter : p.Leave), QStringLiteral("JPG"));
      return;
    }
}

void TfrmOption::ImageEx1MouseEnter(QObject* Sender) { LoadHover(Sender, true); }
void TfrmOption::ImageEx1MouseLeave(QObject* Sender) { LoadHover(Sender, false); }

void TfrmOption::Image5MouseDown(QObject*, Qt::MouseButton AButton, const QPoint& AGlobalPos) {
  // Only the left button starts a drag; the position is global, as Begin takes it.
  if (AButton == Qt::LeftButton) FMover->Begin(AGlobalPos);
}

// These lookups return null when no child has the name. Box finds the combos made by CreatePages
// under their table names.
QComboBox* TfrmOption::Box(const QString& AName) const { return findChild<QComboBox*>(AName); }
QWidget* TfrmOption::Control(const QString& AName) const { return findChild<QWidget*>(AName); }
// Returns the page SelectTarget last switched to, or the notebook's starting page before any
// switch.
QWidget* TfrmOption::CurrentPage() const { return ui->Notebook1->currentWidget(); }
