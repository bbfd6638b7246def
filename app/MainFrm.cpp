#include "app/MainFrm.h"

#include "app/ConverterPictures.h"

#include "app/AboutUnit.h"
#include "app/DMUnit.h"
#include "shared/FormBinding.h"
#include "app/MyMessageUnit.h"
#include "app/OptionFrm.h"
#include "shared/PublicFunctionUnit.h"
#include "app/SettingsForm.h"
#include "shared/WindowPlacement.h"
#include "platform/Application.h"
#include "platform/FormFont.h"
#include "platform/MessageBox.h"
#include "platform/WindowHelpers.h"
#include "ui_MainFrm.h"

#include <QCheckBox>
#include <QCloseEvent>
#include <QDesktopServices>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QFontMetrics>
#include <QHeaderView>
#include <QLocale>
#include <QPlainTextEdit>
#include <QSaveFile>
#include <QStyle>
#include <QTimer>
#include <QTreeWidget>
#include <QUrl>
#include <algorithm>

TfrmMain* frmMain = nullptr;

namespace {

const QString Caption = QStringLiteral("Orvelle Video Converter");

// Row data: the hidden output folder (sub-item 7), the row's job key, the input and output paths.
constexpr int RoleOutputFolder = Qt::UserRole;
constexpr int RoleKey = Qt::UserRole + 1;
constexpr int RoleInput = Qt::UserRole + 2;
constexpr int RoleOutput = Qt::UserRole + 3;

// What the Progress cell of a job that ended unfinished says.
const QString FailedText = QStringLiteral("Failed");
const QString StoppedText = QStringLiteral("Stopped");

// Columns: the caption, then sub-items 0 to 6.
enum { colInput, colTotalTime, colFileSize, colOutput, colProgress, colFPS, colDurationTime, colOutSize };

const char* const OpenFilter =
    "Video/Audio/Picture Files (*.AVI *.ASF *.WMV *.AVS *.FLV *.MKV *.MOV *.3GP *.MP4 *.MPG *.MPEG *.DAT *.OGM *.VOB "
    "*.RM *.RMVB *.TS *.TP *.IFO *.NSV *.MP3 *.AAC *.WAV *.WMA *.CDA *.FLAC *.M4A *.MID *.MKA *.MP2 *.MPA *.MPC *.APE "
    "*.OFR *.OGG *.RA *.WV *.TTA *.AC3 *.DTS *.BMP *.GIF *.JPEG *.JPG *.PNG);;"
    "Video Files (*.AVI *.ASF *.WMV *.AVS *.FLV *.MKV *.MOV *.3GP *.MP4 *.MPG *.MPEG *.DAT *.OGM *.VOB *.RM *.RMVB "
    "*.TS *.TP *.IFO *.NSV);;"
    "Audio Files (*.MP3 *.AAC *.WAV *.WMA *.CDA *.FLAC *.M4A *.MID *.MKA *.MP2 *.MPA *.MPC *.APE *.OFR *.OGG *.RA "
    "*.WV *.TTA *.AC3 *.DTS);;"
    "Picture Files (*.BMP *.GIF *.JPEG *.JPG *.PNG);;"
    "All Files(*.*) (*)";

// Out-of-range values put into the settings by other means reach the engine clamped.
TLogLevel ClampedLogLevel(int AValue) { return static_cast<TLogLevel>(std::clamp(AValue, 0, 4)); }
TConvertPriority ClampedPriority(int AValue) { return static_cast<TConvertPriority>(std::clamp(AValue, 0, 3)); }

// The narrow columns as wide as the widest of their drawn width, their header and the widest
// value they show in ordinary use; the two name columns share what is left of the list's width,
// less room for the vertical scroll bar, so that no column lies out of view.
void FitColumns(QTreeWidget* AList, int AListWidth) {
  struct TColumn {
    int Index;
    int Drawn;
    const char* Widest;
  };
  const TColumn narrow[] = {{colTotalTime, 70, "99999sec."}, {colFileSize, 70, " 9999.99 MB"},
                            {colProgress, 80, "100%"},       {colFPS, 50, "999"},
                            {colDurationTime, 80, "99999sec."}, {colOutSize, 70, " 9999.99 MB"}};
  QStyle* style = AList->style();
  const QFontMetrics header(AList->header()->font()), cells(AList->font());
  const int headerMargin = 2 * style->pixelMetric(QStyle::PM_HeaderMargin, nullptr, AList->header());
  const int cellMargin = 2 * (style->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, AList) + 1);
  int rest = AListWidth - style->pixelMetric(QStyle::PM_ScrollBarExtent, nullptr, AList);
  for (const TColumn& c : narrow) {
    const int width = std::max({c.Drawn, header.horizontalAdvance(AList->headerItem()->text(c.Index)) + headerMargin,
                                cells.horizontalAdvance(QString::fromLatin1(c.Widest)) + cellMargin});
    AList->setColumnWidth(c.Index, width);
    rest -= width;
  }
  AList->setColumnWidth(colInput, rest / 2);
  AList->setColumnWidth(colOutput, rest - rest / 2);
}

}  // namespace

TfrmMain::TfrmMain(QWidget* AOwner)
    : QWidget(AOwner), LumoAVC(std::make_unique<TLumoAVConverter>(this)), ProgramFolder(Platform::ProgramFolder()),
      ui(std::make_unique<Ui::TfrmMain>()),
      FBridge(std::make_unique<TEngineBridge>(this, *LumoAVC, [this](uint64_t AKey) { return RowOfKey(AKey); })) {
  InitConverterPictures();
  ui->setupUi(this);
  Platform::SetFormFont(this, "Tahoma");
  Platform::MakeFrameless(this);
  setFixedSize(800, 548);
  FMover = new Platform::TWindowMover(ui->Image1, this);

  // The lists fill the body's frame, whose border its style sheet gives.
  ui->Panel1->ensurePolished();
  for (QTreeWidget* list : {ui->lvFiles, ui->lvFinish}) {
    list->header()->setSectionsClickable(false);
    FitColumns(list, ui->Panel1->contentsRect().width());
    for (int col : {colTotalTime, colFileSize, colProgress, colDurationTime, colOutSize})
      list->headerItem()->setTextAlignment(col, Qt::AlignRight | Qt::AlignVCenter);
    list->headerItem()->setTextAlignment(colFPS, Qt::AlignCenter);
    list->setIconSize(QSize(16, 16));
    // The selection stays visible when the list loses the focus.
    QPalette palette = list->palette();
    palette.setColor(QPalette::Inactive, QPalette::Highlight, palette.color(QPalette::Active, QPalette::Highlight));
    palette.setColor(QPalette::Inactive, QPalette::HighlightedText,
                     palette.color(QPalette::Active, QPalette::HighlightedText));
    list->setPalette(palette);
  }
  // The select-all box lies over the left end of the job list's header, centred in its height
  // (the header is as high as its font needs).
  ui->CheckBoxSelectAll->setParent(ui->lvFiles->header()->viewport());
  const int headerHeight = ui->lvFiles->header()->sizeHint().height();
  ui->CheckBoxSelectAll->setGeometry(4, std::max(0, (headerHeight - 14) / 2), 14, 14);
  ui->CheckBoxSelectAll->show();

  ChooseFiles = [this] {
    return QFileDialog::getOpenFileNames(this, QString(), QString(), QString::fromLatin1(OpenFilter), nullptr,
                                         QFileDialog::DontUseNativeDialog | QFileDialog::DontResolveSymlinks);
  };

  BindEvents<TfrmMain>(this, {
      {"btnAdd", TFormEvent::Click, &TfrmMain::btnAddClick},
      {"btnRemove", TFormEvent::Click, &TfrmMain::btnRemoveClick},
      {"btnStart", TFormEvent::Click, &TfrmMain::btnStartClick},
      {"btnPause", TFormEvent::Click, &TfrmMain::btnPauseClick},
      {"btnStop", TFormEvent::Click, &TfrmMain::btnStopClick},
      {"btnSettings", TFormEvent::Click, &TfrmMain::btnSettingsClick},
      {"btnUpdate", TFormEvent::Click, &TfrmMain::btnUpdateClick},
      {"MinBtn", TFormEvent::Click, &TfrmMain::MinBtnClick},
      {"CloseBtn", TFormEvent::Click, &TfrmMain::CloseBtnClick},
      {"Image1", TFormEvent::MouseDown, &TfrmMain::Image1MouseDown},
      {"CheckBoxSelectAll", TFormEvent::Toggled, &TfrmMain::CheckBoxSelectAllClick},
      {"BtnHelp", TFormEvent::Click, &TfrmMain::BtnHelpClick},
      {"BtnAbout", TFormEvent::Click, &TfrmMain::BtnAboutClick},
      {"BtnHelp", TFormEvent::MouseEnter, &TfrmMain::LinkLabelMouseEnter},
      {"BtnHelp", TFormEvent::MouseLeave, &TfrmMain::LinkLabelMouseLeave},
      {"BtnAbout", TFormEvent::MouseEnter, &TfrmMain::LinkLabelMouseEnter},
      {"BtnAbout", TFormEvent::MouseLeave, &TfrmMain::LinkLabelMouseLeave},
      {"btnAdd", TFormEvent::MouseEnter, &TfrmMain::btnAddMouseEnter},
      {"btnAdd", TFormEvent::MouseLeave, &TfrmMain::btnAddMouseLeave},
      {"btnRemove", TFormEvent::MouseEnter, &TfrmMain::btnAddMouseEnter},
      {"btnRemove", TFormEvent::MouseLeave, &TfrmMain::btnAddMouseLeave},
      {"MinBtn", TFormEvent::MouseEnter, &TfrmMain::MinBtnMouseEnter},
      {"MinBtn", TFormEvent::MouseLeave, &TfrmMain::MinBtnMouseLeave},
      {"CloseBtn", TFormEvent::MouseEnter, &TfrmMain::MinBtnMouseEnter},
      {"CloseBtn", TFormEvent::MouseLeave, &TfrmMain::MinBtnMouseLeave},
      {"btnSettings", TFormEvent::MouseEnter, &TfrmMain::MinBtnMouseEnter},
      {"btnSettings", TFormEvent::MouseLeave, &TfrmMain::MinBtnMouseLeave},
      {"btnUpdate", TFormEvent::MouseEnter, &TfrmMain::MinBtnMouseEnter},
      {"btnUpdate", TFormEvent::MouseLeave, &TfrmMain::MinBtnMouseLeave},
      {"btnStart", TFormEvent::MouseEnter, &TfrmMain::btnStartMouseEnter},
      {"btnStart", TFormEvent::MouseLeave, &TfrmMain::btnStartMouseLeave},
      {"btnPause", TFormEvent::MouseEnter, &TfrmMain::btnStartMouseEnter},
      {"btnPause", TFormEvent::MouseLeave, &TfrmMain::btnStartMouseLeave},
      {"btnStop", TFormEvent::MouseEnter, &TfrmMain::btnStartMouseEnter},
      {"btnStop", TFormEvent::MouseLeave, &TfrmMain::btnStartMouseLeave},
  });
  AttachEvents();
  FormCreate();
  CentreOnScreen(this);
}

TfrmMain::~TfrmMain() {
  FormDestroy();
  // Destroying the converter stops every job and waits for those still running.
  LumoAVC.reset();
  if (frmMain == this) frmMain = nullptr;
}

QTreeWidget* TfrmMain::lvFiles() const { return ui->lvFiles; }
QCheckBox* TfrmMain::CheckBoxSelectAll() const { return ui->CheckBoxSelectAll; }
TImageEx* TfrmMain::btnStart() const { return ui->btnStart; }
QTreeWidget* TfrmMain::lvFinish() const { return ui->lvFinish; }
TImageEx* TfrmMain::btnPause() const { return ui->btnPause; }

// ---- life cycle ----

void TfrmMain::FormCreate() {
  Platform::SetRoundedMask(this, width() + 2, height() + 2, 10);
  SetApplicationExceptionHandler([this](std::exception_ptr AError) { AppException(AError); });
  LogLines.clear();
  FCountedList.clear();
}

void TfrmMain::FormDestroy() {
  if (EventsAttached()) DetachEvents();
  SetApplicationExceptionHandler({});
  LogLines.clear();
}

bool TfrmMain::FormCloseQuery() {
  DetachEvents();
  LumoAVC->Stop();
  QString error;
  if (!WriteLogFile(error)) {
    // Reported once; the window still closes, since its events are already detached.
    Platform::ShowMessageBox(this, Caption, Platform::WithFullStop(error), Platform::TMsgIcon::Error,
                             Platform::TMsgButtons::OK);
  }
  return true;
}

bool TfrmMain::WriteLogFile(QString& AError) {
  const QString path = ProgramFolder + QStringLiteral("ConvertLog.log");
  QSaveFile file(path);
  if (file.open(QIODevice::WriteOnly)) {
    for (const QString& line : LogLines) {
      file.write(line.toUtf8());
      file.write("\r\n");
    }
    if (file.commit()) return true;
  }
  AError = QStringLiteral("Cannot create file \"%1\". %2").arg(path, file.errorString());
  return false;
}

void TfrmMain::closeEvent(QCloseEvent* AEvent) {
  if (!FCloseHandled) {
    bool allowed = true;
    Guarded([&] { allowed = FormCloseQuery(); });
    FCloseHandled = allowed;
    if (!allowed) {
      AEvent->ignore();
      return;
    }
  }
  QWidget::closeEvent(AEvent);
  emit Closed();
}

// ---- events of the converter ----

bool TfrmMain::EventsAttached() const { return FBridge->Attached(); }

void TfrmMain::AttachEvents() {
  TEngineReactions reactions;
  reactions.Log = [this](int AIndex, TLogLevel ALogLevel, const std::string& AMsg) {
    Guarded([&] { LumoAVCLog(AIndex, ALogLevel, AMsg); });
  };
  reactions.JobError = [this](int ARow, const std::string& AMsg) { Guarded([&] { NoteJobError(ARow, AMsg); }); };
  reactions.Progress = [this](int ARow, int AFrameNumber, int AFPS, int ACurrentDuration, float AQuality,
                              float ABitRate, int64_t ACurrentSize, int ATotalOutputDuration) {
    Guarded([&] {
      LumoAVCProgress(ARow, AFrameNumber, AFPS, ACurrentDuration, AQuality, ABitRate, ACurrentSize, ATotalOutputDuration);
    });
  };
  reactions.Terminate = [this](int ARow, bool AFinished) { Guarded([&] { LumoAVCTerminate(ARow, AFinished); }); };
  FBridge->Attach(std::move(reactions));
}

void TfrmMain::DetachEvents() { FBridge->Detach(); }

void TfrmMain::LumoAVCLog(int AIndex, TLogLevel ALogLevel, const std::string& AMsg) {
  LogLines << u'#' + QString::number(AIndex) + u'.' + QString::number(static_cast<int>(ALogLevel)) +
                  QStringLiteral(": ") + QString::fromStdString(AMsg);
}

void TfrmMain::LumoAVCProgress(int AIndex, int, int AFPS, int ACurrentDuration, float, float, int64_t ACurrentSize,
                               int ATotalOutputDuration) {
  QTreeWidgetItem* row = ui->lvFiles->topLevelItem(AIndex);
  if (!row) return;
  // A job that moved into a position the run had not yet reached runs with it.
  if (FRunActive) FRunKeys.insert(KeyOfRow(AIndex));
  // Without a total the percentage is unknown: the cell stays empty.
  if (ATotalOutputDuration > 0) {
    int64_t percent = static_cast<int64_t>(ACurrentDuration) * 100 / ATotalOutputDuration;
    if (percent == 99) percent = 100;
    row->setText(colProgress, QString::number(percent) + u'%');
  } else {
    row->setText(colProgress, QString());
  }
  if (DM && !DM->ViewImageList().isEmpty()) row->setIcon(colInput, DM->ViewImageList().at(0));
  if (AFPS > 0) row->setText(colFPS, QString::number(AFPS));
  row->setText(colDurationTime, QString::number(ACurrentDuration / 1000) + QStringLiteral("sec."));
  row->setText(colOutSize, SizeText(ACurrentSize));
  if (!AppSettings.ThreadMode) ui->lvFiles->viewport()->repaint();
}

void TfrmMain::LumoAVCTerminate(int AIndex, bool AFinished) {
  const uint64_t key = KeyOfRow(AIndex);
  if (!key) return;
  FEndedList.insert(key);
  if (AFinished) {
    FCountedList.insert(key);
    // The last report may come a frame before the end of the input.
    if (QTreeWidgetItem* row = ui->lvFiles->topLevelItem(AIndex)) {
      row->setText(colProgress, QStringLiteral("100%"));
      row->setToolTip(colProgress, QString());
    }
  } else {
    ShowUnfinished(AIndex);
  }
  CheckRunComplete();
}

void TfrmMain::ShowUnfinished(int ARow) {
  QTreeWidgetItem* row = ui->lvFiles->topLevelItem(ARow);
  if (!row) return;
  const uint64_t key = KeyOfRow(ARow);
  row->setText(colProgress, FUserStopped ? StoppedText : FailedText);
  const QString reason = FFirstErrors.value(key, FUserStopped ? QString() : QStringLiteral("The conversion did not finish."));
  for (int col = colInput; col <= colOutSize; ++col) row->setToolTip(col, reason);
}

void TfrmMain::NoteJobError(int ARow, const std::string& AMsg) {
  const uint64_t key = KeyOfRow(ARow);
  const QString line = QString::fromStdString(AMsg).trimmed();
  if (key && !line.isEmpty() && !FFirstErrors.contains(key)) FFirstErrors.insert(key, line);
}

void TfrmMain::CheckRunComplete() {
  if (!FRunActive) return;
  for (const uint64_t key : std::as_const(FRunKeys))
    if (RowOfKey(key) >= 0 && !FEndedList.contains(key)) return;
  FRunActive = false;
  // Announced outside the engine's event, once every job's end has been reported.
  QTimer::singleShot(0, this, [this] { Guarded([this] { AnnounceComplete(); }); });
}

void TfrmMain::AnnounceComplete() {
  // Every job of the run has ended, so there is nothing to stop; jobs added during the run keep
  // their turn for the next Start.
  FStartTag = 0;
  ui->btnStart->show();
  ui->btnPause->hide();
  int total = 0, failed = 0;
  for (const uint64_t key : std::as_const(FRunKeys)) {
    if (RowOfKey(key) < 0) continue;
    ++total;
    if (!FCountedList.contains(key)) ++failed;
  }
  if (total == 0) return;
  if (failed == 0) {
    Platform::ShowMessageBox(this, Caption,
                             QStringLiteral("Congratulations! The conversion has been complete.\r\n"
                                            "Please check your specified output folder for the converted file(s)."),
                             Platform::TMsgIcon::None, Platform::TMsgButtons::OK);
    return;
  }
  Platform::ShowMessageBox(this, Caption,
                           QStringLiteral("The conversion has ended: %1 of %2 file(s) failed.\r\n"
                                          "Point at a row marked \"Failed\" to see why.")
                               .arg(failed)
                               .arg(total),
                           Platform::TMsgIcon::Warning, Platform::TMsgButtons::OK);
}

bool TfrmMain::JobWaiting(int ARow) const {
  const TFFmpegHlpr* job = LumoAVC->FFmpegHlprs(ARow);
  return !job->Running.load() && !job->StopRequested.load() && !FEndedList.contains(KeyOfRow(ARow));
}

bool TfrmMain::JobActive(int ARow) const {
  const TFFmpegHlpr* job = LumoAVC->FFmpegHlprs(ARow);
  return job->Running.load() || !job->RunHasEnded();
}

bool TfrmMain::BatchEnded() const {
  if (!FRunStarted) return false;
  for (int i = 0; i < ui->lvFiles->topLevelItemCount(); ++i)
    if (JobWaiting(i) || JobActive(i)) return false;
  return true;
}

void TfrmMain::RetireEndedRows() {
  int i = 0;
  while (i < ui->lvFiles->topLevelItemCount()) {
    if (JobWaiting(i)) {
      ++i;
      continue;
    }
    TFFmpegHlpr* job = LumoAVC->FFmpegHlprs(i);
    // A stopped job closes its output within moments; its end is not reported to a retired row.
    job->WaitForRunEnd();
    const uint64_t key = KeyOfRow(i);
    if (!FEndedList.contains(key)) {
      if (job->Finished.load()) {
        ui->lvFiles->topLevelItem(i)->setText(colProgress, QStringLiteral("100%"));
      } else {
        ShowUnfinished(i);
      }
    }
    RemoveRow(i, true);
  }
}

// ---- rows and jobs ----

int TfrmMain::RowOfKey(uint64_t AKey) const {
  if (!AKey) return -1;
  for (int i = 0; i < ui->lvFiles->topLevelItemCount(); ++i)
    if (ui->lvFiles->topLevelItem(i)->data(colInput, RoleKey).toULongLong() == AKey) return i;
  return -1;
}

uint64_t TfrmMain::KeyOfRow(int ARow) const {
  const QTreeWidgetItem* row = ui->lvFiles->topLevelItem(ARow);
  return row ? row->data(colInput, RoleKey).toULongLong() : 0;
}

void TfrmMain::ClearJobs() {
  LumoAVC->ClearInputFiles();
  FBridge->ForgetJobs();
  ui->lvFiles->clear();
  ui->lvFinish->clear();
  FCountedList.clear();
  FEndedList.clear();
  FRunKeys.clear();
  FFirstErrors.clear();
  FRunStarted = false;
}

void TfrmMain::RemoveRow(int ARow, bool AKeepRow) {
  const void* job = LumoAVC->FFmpegHlprs(ARow);
  const uint64_t key = KeyOfRow(ARow);
  LumoAVC->RemoveInputFile(ARow);
  FBridge->ForgetJob(job);
  QTreeWidgetItem* row = ui->lvFiles->takeTopLevelItem(ARow);
  if (AKeepRow)
    ui->lvFinish->addTopLevelItem(row);
  else
    delete row;
  FCountedList.remove(key);
  FEndedList.remove(key);
  FRunKeys.remove(key);
  FFirstErrors.remove(key);
}

QString TfrmMain::SizeText(int64_t ABytes) {
  QLocale locale = QLocale::system();
  locale.setNumberOptions(QLocale::OmitGroupSeparator);
  return locale.toString(static_cast<double>(ABytes) / 1048576.0, 'f', 2).rightJustified(8) + QStringLiteral(" MB");
}

QString TfrmMain::FileSizeText(const QString& AFileName) {
  QFile file(AFileName);
  if (!file.open(QIODevice::ReadOnly))
    throw std::runtime_error("Cannot open file \"" + AFileName.toStdString() + "\". " + file.errorString().toStdString());
  return SizeText(file.size());
}

bool TfrmMain::LoadEngineLibraries() {
  return LumoAVC->LoadAVLibrary((ProgramFolder + QStringLiteral("LibAV")).toStdString(), AppSettings.VerNumDLL);
}

// ---- Add Files ----

namespace {

// "<file>: <reason>", without the file's name a second time where the engine's text starts with it.
QString RefusalLine(const QString& APath, const std::string& AReason) {
  QString reason = QString::fromStdString(AReason).trimmed();
  const QString absolute = QFileInfo(APath).absoluteFilePath();
  for (const QString& prefix : {APath + QStringLiteral(": "), absolute + QStringLiteral(": ")})
    if (reason.startsWith(prefix)) {
      reason.remove(0, prefix.size());
      break;
    }
  if (reason.isEmpty()) reason = QStringLiteral("Unknown error");
  return QDir::toNativeSeparators(absolute) + QStringLiteral(": ") + reason;
}

}  // namespace

void TfrmMain::btnAddClick(QObject*) {
  // Once the last run has ended (announced or stopped), a new batch starts with an empty list;
  // while a job still runs or waits for its turn, files are only appended and nothing is stopped.
  if (BatchEnded()) ClearJobs();
  LumoAVC->SetLogLevel(ClampedLogLevel(AppSettings.LogLevel));
  if (!LoadEngineLibraries()) {
    LogLines << QString::fromStdString(LumoAVC->LastErrMsg);
    return;
  }
  const QStringList files = ChooseFiles ? ChooseFiles() : QStringList();
  if (files.isEmpty()) return;
  ui->CheckBoxSelectAll->setChecked(true);
  AddFiles(files);
}

void TfrmMain::AddFiles(const QStringList& AFiles) {
  if (AFiles.isEmpty() || !LoadEngineLibraries()) return;
  if (!frmOption) frmOption = new TfrmOption(this);
  const QFileInfo first(AFiles.first());
  frmOption->Control(QStringLiteral("EditDir"))->setProperty("text", first.absolutePath() + u'/');
  frmOption->Control(QStringLiteral("abFileName"))->setProperty("text", AFiles.first());
  frmOption->Control(QStringLiteral("abFileSize"))->setProperty("text", FileSizeText(AFiles.first()));
  frmOption->exec();
  if (frmOption->FAccepted <= 0) return;

  // No output may replace an input or another job's output.
  QStringList claimed = AFiles;
  for (int i = 0; i < ui->lvFiles->topLevelItemCount(); ++i) {
    claimed << ui->lvFiles->topLevelItem(i)->data(colInput, RoleInput).toString()
            << ui->lvFiles->topLevelItem(i)->data(colInput, RoleOutput).toString();
  }
  frmOption->SetClaimedNames(claimed);

  QStringList unopened, unconvertible;
  for (const QString& path : AFiles) {
    TInputOptions input;
    input.FileName = path.toStdString();
    input.FileFormat = QFileInfo(path).suffix().toLower() == u"dat" ? "mpeg" : "";
    const int index = LumoAVC->AddInputFile(path.toStdString(), &input);
    if (index < 0) {
      LogLines << QString() << QStringLiteral("***File load error: ") + QString::fromStdString(LumoAVC->LastErrMsg)
               << QString();
      unopened << RefusalLine(path, LumoAVC->LastErrMsg);
      continue;
    }
    const TInputInfo opened = LumoAVC->InputInfo(index);
    frmOption->SetInputContext(opened);
    TOutputOptions output;
    frmOption->BuildOutputOptions(frmOption->FTargetKey, output);
    // With "Overwrite Existing File" the name may be taken: the file stays until this job has
    // written its replacement.
    const bool replaces = QFileInfo::exists(QString::fromStdString(output.FileName));
    if (!LumoAVC->SetOutputFile(index, output.FileName, &output)) {
      LumoAVC->RemoveInputFile(index);
      LogLines << QString() << QStringLiteral("***Cannot convert: ") + QString::fromStdString(LumoAVC->LastErrMsg)
               << QString();
      unconvertible << RefusalLine(path, LumoAVC->LastErrMsg);
      continue;
    }
    const QString outputPath = QString::fromStdString(output.FileName);
    const QFileInfo outputInfo(outputPath);
    auto* row = new QTreeWidgetItem();
    row->setFlags(Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemIsUserCheckable);
    row->setText(colInput, QFileInfo(path).fileName());
    row->setText(colTotalTime, QString::number(opened.Duration / 1000000) + QStringLiteral("sec."));
    row->setText(colFileSize, FileSizeText(path));
    row->setText(colOutput, replaces ? outputInfo.fileName() + QStringLiteral(" (replaces)") : outputInfo.fileName());
    if (replaces)
      row->setToolTip(colOutput, QStringLiteral("The existing file of this name is replaced once this file has been "
                                                "converted."));
    for (int col : {colTotalTime, colFileSize, colProgress, colDurationTime, colOutSize})
      row->setTextAlignment(col, Qt::AlignRight | Qt::AlignVCenter);
    row->setTextAlignment(colFPS, Qt::AlignCenter);
    row->setCheckState(colInput, ui->CheckBoxSelectAll->isChecked() ? Qt::Checked : Qt::Unchecked);
    const uint64_t key = FNextKey++;
    row->setData(colInput, RoleOutputFolder, outputPath.left(outputPath.lastIndexOf(u'/') + 1));
    row->setData(colInput, RoleKey, QVariant::fromValue<qulonglong>(key));
    row->setData(colInput, RoleInput, path);
    row->setData(colInput, RoleOutput, outputPath);
    FBridge->SetJobKey(LumoAVC->FFmpegHlprs(index), key);
    ui->lvFiles->addTopLevelItem(row);
    LogLines << QString() << QStringLiteral("***File loaded.") << QString();
  }
  ReportRefusedFiles(unopened, unconvertible);
}

void TfrmMain::ReportRefusedFiles(const QStringList& AUnopened, const QStringList& AUnconvertible) {
  if (AUnopened.isEmpty() && AUnconvertible.isEmpty()) return;
  QStringList lines;
  if (!AUnopened.isEmpty()) lines << QStringLiteral("These files could not be opened:") << AUnopened;
  if (!AUnconvertible.isEmpty()) {
    if (!lines.isEmpty()) lines << QString();
    lines << QStringLiteral("These files cannot be converted to the chosen format:") << AUnconvertible;
  }
  Platform::ShowMessageBox(this, Caption, lines.join(QStringLiteral("\r\n")), Platform::TMsgIcon::Warning,
                           Platform::TMsgButtons::OK);
}

// ---- Remove, Start, Pause, Stop ----

void TfrmMain::btnRemoveClick(QObject*) {
  if (ui->lvFiles->topLevelItemCount() == 0) {
    Platform::ShowMessageBox(this, Caption, QStringLiteral("You have to add a video file."), Platform::TMsgIcon::None,
                             Platform::TMsgButtons::OK);
    return;
  }
  if (ui->CheckBoxSelectAll->isChecked()) {
    ClearJobs();
  } else if (QTreeWidgetItem* selected = ui->lvFiles->currentItem(); selected && selected->isSelected()) {
    RemoveRow(ui->lvFiles->indexOfTopLevelItem(selected));
  } else {
    return;
  }
  CheckRunComplete();
}

void TfrmMain::btnStartClick(QObject*) {
  if (ui->lvFiles->topLevelItemCount() == 0) return;
  if (FStartTag == 0) {
    bool anyWaiting = false;
    for (int i = 0; i < ui->lvFiles->topLevelItemCount() && !anyWaiting; ++i) anyWaiting = JobWaiting(i);
    // Every job has run or was stopped: nothing can be converted again without adding it anew.
    if (!anyWaiting) return;
    RetireEndedRows();
    FCountedList.clear();
    FEndedList.clear();
    FRunKeys.clear();
    for (int i = 0; i < ui->lvFiles->topLevelItemCount(); ++i) FRunKeys.insert(KeyOfRow(i));
    FUserStopped = false;
    FRunStarted = true;
    FStartTag = 3;
    FRunActive = true;
    LumoAVC->SetLogLevel(ClampedLogLevel(AppSettings.LogLevel));
    LumoAVC->SetThreadPriority(ClampedPriority(AppSettings.ThreadPriority));
    LumoAVC->Start(AppSettings.ThreadMode ? AppSettings.ThreadCount : 0);
  } else if (FStartTag == 3) {
    FStartTag = 0;
    LumoAVC->Resume();
  }
  ui->btnStart->hide();
  ui->btnPause->show();
  CheckRunComplete();
}

void TfrmMain::btnPauseClick(QObject*) {
  LumoAVC->Pause();
  ui->btnStart->show();
  ui->btnPause->hide();
  FStartTag = 3;
}

void TfrmMain::btnStopClick(QObject*) {
  LumoAVC->Stop();
  FUserStopped = true;
  FStartTag = 0;
  FRunActive = false;
  ui->btnStart->show();
  ui->btnPause->hide();
  // Jobs that had no turn yet will never have one: their rows say so. Running ones say it when
  // they have closed their outputs.
  for (int i = 0; i < ui->lvFiles->topLevelItemCount(); ++i) {
    const uint64_t key = KeyOfRow(i);
    if (FEndedList.contains(key) || JobActive(i) || LumoAVC->FFmpegHlprs(i)->Finished.load()) continue;
    FEndedList.insert(key);
    ShowUnfinished(i);
  }
}

// ---- other windows ----

void TfrmMain::btnSettingsClick(QObject*) {
  auto settings = std::make_unique<TForm_Settings>(this);
  settings->exec();
}

void TfrmMain::btnUpdateClick(QObject*) {
  if (DM) DM->CheckForUpdate(true);
}

void TfrmMain::MinBtnClick(QObject*) { showMinimized(); }
void TfrmMain::CloseBtnClick(QObject*) { close(); }

void TfrmMain::Image1MouseDown(QObject*, Qt::MouseButton AButton, const QPoint& AGlobalPos) {
  if (AButton == Qt::LeftButton) FMover->Begin(AGlobalPos);
}

void TfrmMain::CheckBoxSelectAllClick(QObject*) {
  const Qt::CheckState state = ui->CheckBoxSelectAll->isChecked() ? Qt::Checked : Qt::Unchecked;
  for (int i = 0; i < ui->lvFiles->topLevelItemCount(); ++i) ui->lvFiles->topLevelItem(i)->setCheckState(colInput, state);
}

void TfrmMain::BtnHelpClick(QObject*) {
  const QString help = ProgramFolder + QStringLiteral("Orvelle Video Converter.chm");
  // Without a viewer for the help file, the help page on the web serves instead.
  if (QFileInfo::exists(help) && QDesktopServices::openUrl(QUrl::fromLocalFile(help))) return;
  const QUrl page(AppSettings.HelpURL);
  if (page.scheme() == u"http" || page.scheme() == u"https") OpenURL(AppSettings.HelpURL);
}

void TfrmMain::BtnAboutClick(QObject*) {
  auto about = std::make_unique<TAboutForm>(this);
  about->exec();
}

void TfrmMain::LinkLabelMouseEnter(QObject* Sender) {
  if (auto* label = qobject_cast<QWidget*>(Sender)) {
    QFont font = label->font();
    font.setUnderline(true);
    label->setFont(font);
  }
}

void TfrmMain::LinkLabelMouseLeave(QObject* Sender) {
  if (auto* label = qobject_cast<QWidget*>(Sender)) {
    QFont font = label->font();
    font.setUnderline(false);
    label->setFont(font);
  }
}

void TfrmMain::LoadHover(QObject* Sender, bool AEnter) {
  struct TPair {
    TImageEx* Control;
    const char* Enter;
    const char* Leave;
  };
  const TPair pairs[] = {
      {ui->btnAdd, "add1", "add"},         {ui->btnRemove, "remove1", "remove"},       {ui->MinBtn, "min1", "min"},
      {ui->CloseBtn, "close1", "close"},   {ui->btnSettings, "settings1", "settings"}, {ui->btnUpdate, "update1", "update"},
      {ui->btnStart, "start1", "start"},   {ui->btnPause, "pause1", "pause"},          {ui->btnStop, "stop1", "stop"},
  };
  for (const TPair& p : pairs)
    if (Sender == p.Control) {
      LoadButtonImage(p.Control, QString::fromLatin1(AEnter ? p.Enter : p.Leave), QStringLiteral("JPG"));
      return;
    }
}

void TfrmMain::btnAddMouseEnter(QObject* Sender) { LoadHover(Sender, true); }
void TfrmMain::btnAddMouseLeave(QObject* Sender) { LoadHover(Sender, false); }
void TfrmMain::MinBtnMouseEnter(QObject* Sender) { LoadHover(Sender, true); }
void TfrmMain::MinBtnMouseLeave(QObject* Sender) { LoadHover(Sender, false); }
void TfrmMain::btnStartMouseEnter(QObject* Sender) { LoadHover(Sender, true); }
void TfrmMain::btnStartMouseLeave(QObject* Sender) { LoadHover(Sender, false); }

// ---- window messages and the exception handler ----

void TfrmMain::ShowNotification(const QString& AAction, const QString& APath, bool AWithFolder) {
  // Owned by the application; it deletes itself once it has faded out.
  auto* box = new TMyMessageBox(nullptr);
  box->abActionText()->setPlainText(AAction);
  box->abPathText()->setText(APath);
  if (!AWithFolder) box->abOutputDirectory()->hide();
  box->show();
}

bool TfrmMain::event(QEvent* AEvent) {
  switch (static_cast<int>(AEvent->type())) {
    case WM_APPTERMINATE:
      Platform::RequestApplicationExit();
      return true;
    case WM_FILECONVERTED: {
      const auto* message = static_cast<TAppMessage*>(AEvent);
      QString action, path;
      if (message->LParam >= 0 && message->LParam < ui->lvFiles->topLevelItemCount()) {
        const QTreeWidgetItem* row = ui->lvFiles->topLevelItem(static_cast<int>(message->LParam));
        action = QFileInfo(row->data(colInput, RoleOutput).toString()).fileName() + QStringLiteral(" converted finish.");
        path = row->data(colInput, RoleOutputFolder).toString();
      }
      Guarded([&] { ShowNotification(action, path, true); });
      return true;
    }
    case WM_SHOWNOTICE: {
      QString text = static_cast<TAppMessage*>(AEvent)->Text;
      const qsizetype bracket = text.indexOf(u']');
      if (bracket >= 0) text.remove(0, bracket + 1);
      Guarded([&] { ShowNotification(text, QString(), false); });
      return true;
    }
    default:
      return QWidget::event(AEvent);
  }
}

void TfrmMain::AppException(std::exception_ptr AError) {
  QString text;
  bool engineError = false;
  try {
    std::rethrow_exception(AError);
  } catch (const FFMpegException& e) {
    text = QString::fromUtf8(e.what());
    engineError = true;
  } catch (const std::exception& e) {
    text = QString::fromUtf8(e.what());
  } catch (...) {
    text = QStringLiteral("Unknown error");
  }
  Platform::ShowMessageBox(this, QStringLiteral("Orvelle Video Converter"), Platform::WithFullStop(text),
                           engineError ? Platform::TMsgIcon::Warning : Platform::TMsgIcon::Error,
                           Platform::TMsgButtons::OK);
}
