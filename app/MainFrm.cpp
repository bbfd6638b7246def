#include "app/MainFrm.h"

#include "app/ConverterPictures.h"
#include "app/MainFrmRows.h"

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
#include <set>
#include <vector>

using namespace MainFrmRows;

TfrmMain* frmMain = nullptr;

namespace {

// What the Progress cell of a job that ended unfinished says.
const QString FailedText = QStringLiteral("Failed");
const QString StoppedText = QStringLiteral("Stopped");
// What the tooltip of a row whose conversion did not take the place of a kept file adds.
const QString KeptFileText = QStringLiteral("The existing file of this name is unchanged.");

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

  ChooseFiles = [this] { return ChooseWithDialog(); };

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
}

void TfrmMain::FormDestroy() {
  if (EventsAttached()) DetachEvents();
  SetApplicationExceptionHandler({});
  LogLines.clear();
}

bool TfrmMain::FormCloseQuery() {
  DetachEvents();
  LumoAVC->Stop();
  FBook.EndRun();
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

namespace {

QString DurationText(int AMilliseconds) { return QString::number(AMilliseconds / 1000) + QStringLiteral("sec."); }

}  // namespace

void TfrmMain::LumoAVCProgress(int AIndex, int, int AFPS, int ACurrentDuration, float, float, int64_t ACurrentSize,
                               int ATotalOutputDuration) {
  QTreeWidgetItem* row = ui->lvFiles->topLevelItem(AIndex);
  if (!row) return;
  FBook.NoteProgress(AIndex, ACurrentDuration, ATotalOutputDuration);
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
  row->setText(colDurationTime, DurationText(ACurrentDuration));
  row->setText(colOutSize, SizeText(ACurrentSize));
  if (!AppSettings.ThreadMode) ui->lvFiles->viewport()->repaint();
}

void TfrmMain::LumoAVCTerminate(int AIndex, bool AFinished) {
  if (!FBook.KeyOfRow(AIndex)) return;
  FBook.JobEnded(AIndex, AFinished);
  // On the main thread a job's end gives the next turn only once this handler has returned; the
  // converter's counters tell whether one is due.
  if (!FBook.Threaded()) FBook.TurnDue(LumoAVC->PendingCount(), LumoAVC->NextIndex());
  if (AFinished)
    ShowFinished(AIndex);
  else
    ShowUnfinished(AIndex);
  FollowRun();
}

void TfrmMain::ShowFinished(int ARow) {
  QTreeWidgetItem* row = ui->lvFiles->topLevelItem(ARow);
  if (!row) return;
  // The last report may come a frame before the end of the input.
  row->setText(colProgress, QStringLiteral("100%"));
  row->setToolTip(colProgress, QString());
  const int length = FBook.ConvertedLength(FBook.KeyOfRow(ARow));
  if (length >= 0) row->setText(colDurationTime, DurationText(length));
}

void TfrmMain::ShowUnfinished(int ARow) {
  QTreeWidgetItem* row = ui->lvFiles->topLevelItem(ARow);
  if (!row) return;
  const bool stopped = FBook.UserStopped();
  row->setText(colProgress, stopped ? StoppedText : FailedText);
  const TJobState job = LumoAVC->JobState(ARow);
  if (job.InPlaceOfKeptFile) {
    ShowKeptFile(row);
  } else if (job.WrittenDuration >= 0) {
    // The converted time the reports give is that of the stream that has come least far; what the
    // output holds is as long as its longest stream.
    row->setText(colDurationTime, DurationText(job.WrittenDuration));
  }
  QString reason = FBook.Reason(FBook.KeyOfRow(ARow));
  if (reason.isEmpty() && !stopped) reason = QStringLiteral("The conversion did not finish.");
  if (job.InPlaceOfKeptFile) reason += (reason.isEmpty() ? QString() : QStringLiteral("\n")) + KeptFileText;
  for (int col = colInput; col <= colOutSize; ++col) row->setToolTip(col, reason);
}

void TfrmMain::ShowKeptFile(QTreeWidgetItem* ARow) {
  // What the run wrote went, or stays aside under another name: the name holds the file it held,
  // which the row now shows as the user finds it there.
  const QFileInfo kept(ARow->data(colInput, RoleOutput).toString());
  const QVariant length = ARow->data(colInput, RoleKeptLength);
  const bool known = kept.isFile() && length.isValid();
  ARow->setText(colDurationTime, known ? DurationText(static_cast<int>(length.toLongLong() / 1000)) : QString());
  ARow->setText(colOutSize, kept.isFile() ? SizeText(kept.size()) : QString());
}

void TfrmMain::NoteJobError(int ARow, const std::string& AMsg) { FBook.NoteError(ARow, AMsg); }

// ---- following the run ----

std::vector<TJobView> TfrmMain::JobViews() const {
  std::vector<TJobView> views;
  const int rows = ui->lvFiles->topLevelItemCount();
  views.reserve(rows);
  // Each job is looked up under the converter's lock, so a job's end reported to the window has
  // given the next turn by then; read in row order, a job seen at its end has started the next.
  for (int i = 0; i < rows; ++i) views.push_back(JobView(i));
  return views;
}

TJobView TfrmMain::JobView(int AIndex) const {
  const TJobState job = LumoAVC->JobState(AIndex);
  TJobView view;
  view.InRun = job.Running || !job.RunHasEnded;
  view.Stopped = job.StopRequested;
  view.Finished = job.Finished;
  return view;
}

bool TfrmMain::AnyJobWaiting() const {
  const std::vector<TJobView> views = JobViews();
  for (int i = 0; i < static_cast<int>(views.size()); ++i)
    if (FBook.Phase(i, views[i]) == TJobPhase::Waiting) return true;
  return false;
}

void TfrmMain::FollowRun() {
  if (FFollowPending || !FBook.RunActive()) return;
  FFollowPending = true;
  QTimer::singleShot(0, this, [this] {
    FFollowPending = false;
    Guarded([this] { FollowRunNow(); });
  });
}

void TfrmMain::FollowRunNow() {
  // Once the window closes nothing more is started or announced.
  if (FCloseHandled || !EventsAttached()) return;
  switch (FBook.Check(JobViews())) {
    case TRunStep::None:
      return;
    case TRunStep::Continue:
      // While paused, the files that got no turn start with Resume.
      if (!ui->btnPause->isHidden()) ContinueRun();
      return;
    case TRunStep::Ended:
      FBook.EndRun();
      AnnounceComplete();
      return;
  }
}

void TfrmMain::ContinueRun() {
  RetireEndedRows();
  FBook.ContinueRun();
  StartConverter();
  FollowRun();
}

void TfrmMain::StartConverter() {
  LumoAVC->SetLogLevel(ClampedLogLevel(AppSettings.LogLevel));
  LumoAVC->SetThreadPriority(ClampedPriority(AppSettings.ThreadPriority));
  LumoAVC->Start(AppSettings.ThreadMode ? AppSettings.ThreadCount : 0);
}

void TfrmMain::AnnounceComplete() {
  // Every job of the run has ended, those added during it too, so there is nothing to stop.
  FStartTag = 0;
  ui->btnStart->show();
  ui->btnPause->hide();
  const TAnnouncement announcement = FBook.Announcement();
  switch (announcement.Kind) {
    case TAnnouncement::None:
      return;
    case TAnnouncement::Complete:
      Platform::ShowMessageBox(this, Caption,
                               QStringLiteral("Congratulations! The conversion has been complete.\r\n"
                                              "Please check your specified output folder for the converted file(s)."),
                               Platform::TMsgIcon::None, Platform::TMsgButtons::OK);
      return;
    case TAnnouncement::Failures:
      Platform::ShowMessageBox(this, Caption,
                               QStringLiteral("The conversion has ended: %1 of %2 file(s) failed.\r\n"
                                              "Point at a row marked \"Failed\" to see why.")
                                   .arg(announcement.Failed)
                                   .arg(announcement.Total),
                               Platform::TMsgIcon::Warning, Platform::TMsgButtons::OK);
      return;
  }
}

void TfrmMain::RetireEndedRows() {
  const std::vector<int> rows = FBook.RowsToRetire(JobViews());
  int retired = 0;
  for (const int at : rows) {
    const int i = at - retired;  // the rows before it have gone down already
    // A stopped job closes its output within moments; its end is not reported to a retired row.
    LumoAVC->WaitForJobEnd(i);
    if (!FBook.Ended(FBook.KeyOfRow(i))) {
      if (LumoAVC->JobState(i).Finished)
        ShowFinished(i);
      else
        ShowUnfinished(i);
    }
    if (RemoveRow(i, true)) ++retired;
  }
}

// ---- rows and jobs ----

bool TfrmMain::ClearJobs() {
  std::vector<const void*> jobs;
  const int count = LumoAVC->InputFileCount();
  for (int i = 0; i < ui->lvFiles->topLevelItemCount(); ++i) jobs.push_back(i < count ? LumoAVC->FFmpegHlprs(i) : nullptr);
  if (LumoAVC->ClearInputFiles()) {
    FBridge->ForgetJobs();
    ui->lvFiles->clear();
    ui->lvFinish->clear();
    FBook.ClearRows();
    return true;
  }
  // Only the rows of the jobs that went are taken out; the others stay with their jobs.
  LogLines << QString::fromStdString(LumoAVC->LastErrMsg);
  std::set<const void*> left;
  for (int i = 0; i < LumoAVC->InputFileCount(); ++i) left.insert(LumoAVC->FFmpegHlprs(i));
  for (int row = static_cast<int>(jobs.size()) - 1; row >= 0; --row)
    if (!left.count(jobs[row])) TakeRow(row, false, jobs[row]);
  return false;
}

bool TfrmMain::RemoveRow(int ARow, bool AKeepRow) {
  const void* job = LumoAVC->FFmpegHlprs(ARow);
  if (!LumoAVC->RemoveInputFile(ARow)) {
    LogLines << QString::fromStdString(LumoAVC->LastErrMsg);
    return false;
  }
  TakeRow(ARow, AKeepRow, job);
  return true;
}

void TfrmMain::TakeRow(int ARow, bool AKeepRow, const void* AJob) {
  if (AJob) FBridge->ForgetJob(AJob);
  const QTreeWidgetItem* taken = ui->lvFiles->topLevelItem(ARow);
  const bool chosen = taken && (taken == ui->lvFiles->currentItem() || taken->isSelected());
  QTreeWidgetItem* row = ui->lvFiles->takeTopLevelItem(ARow);
  // The list hands the selection of a row it loses on to the next one, which the user never
  // chose: a second Remove would take that one too.
  if (chosen) {
    ui->lvFiles->setCurrentItem(nullptr);
    ui->lvFiles->clearSelection();
  }
  if (AKeepRow) {
    ui->lvFinish->addTopLevelItem(row);
    FBook.RetireRow(ARow);
  } else {
    delete row;
    FBook.RemoveRow(ARow);
  }
}

QString TfrmMain::SizeText(int64_t ABytes) {
  QLocale locale = QLocale::system();
  locale.setNumberOptions(QLocale::OmitGroupSeparator);
  return locale.toString(static_cast<double>(ABytes) / 1048576.0, 'f', 2).rightJustified(8) + QStringLiteral(" MB");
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
    // A removed running job's end gives its turn to the next job, which holds too while paused.
    if (RemoveRow(ui->lvFiles->indexOfTopLevelItem(selected)) && FBook.RunActive() && ui->btnPause->isHidden())
      LumoAVC->Pause();
  } else {
    return;
  }
  // A job that moves into a position the run has passed gets no turn from it.
  FollowRun();
}

void TfrmMain::btnStartClick(QObject*) {
  if (ui->lvFiles->topLevelItemCount() == 0) return;
  if (FStartTag == 0) {
    // Every job has run or was stopped: nothing can be converted again without adding it anew.
    if (!AnyJobWaiting()) return;
    RetireEndedRows();
    FStartTag = 3;
    ui->btnStart->hide();
    ui->btnPause->show();
    FBook.StartRun(AppSettings.ThreadMode && AppSettings.ThreadCount > 0);
    StartConverter();
  } else if (FStartTag == 3) {
    FStartTag = 0;
    ui->btnStart->hide();
    ui->btnPause->show();
    LumoAVC->Resume();
  }
  FollowRun();
}

void TfrmMain::btnPauseClick(QObject*) {
  LumoAVC->Pause();
  ui->btnStart->show();
  ui->btnPause->hide();
  FStartTag = 3;
}

void TfrmMain::btnStopClick(QObject*) {
  LumoAVC->Stop();
  FStartTag = 0;
  ui->btnStart->show();
  ui->btnPause->hide();
  // Jobs that had no turn yet will never have one: their rows say so. Running ones say it when
  // they have closed their outputs.
  for (const int row : FBook.StopRun(JobViews())) ShowUnfinished(row);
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
