// Add Files: the file dialog, the output-option dialog, one job and one row per file that can be
// converted, and one message that names the files refused and why.
#include "app/MainFrm.h"

#include "app/MainFrmRows.h"
#include "app/OptionFrm.h"
#include "shared/PublicFunctionUnit.h"
#include "platform/MessageBox.h"
#include "ui_MainFrm.h"

#include <QCheckBox>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QTreeWidget>

using namespace MainFrmRows;

namespace {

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

}  // namespace

QStringList TfrmMain::ChooseWithDialog() {
  return QFileDialog::getOpenFileNames(this, QString(), QString(), QString::fromLatin1(OpenFilter), nullptr,
                                       QFileDialog::DontUseNativeDialog | QFileDialog::DontResolveSymlinks);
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
  if (FBook.BatchEnded(JobViews())) ClearJobs();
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
    TAddedJob added;
    if (!AddJob(path, added)) {
      if (added.Index < 0) {
        LogLines << QString() << QStringLiteral("***File load error: ") + QString::fromStdString(LumoAVC->LastErrMsg)
                 << QString();
        unopened << RefusalLine(path, LumoAVC->LastErrMsg);
      } else {
        LogLines << QString() << QStringLiteral("***Cannot convert: ") + QString::fromStdString(LumoAVC->LastErrMsg)
                 << QString();
        unconvertible << RefusalLine(path, LumoAVC->LastErrMsg);
      }
      continue;
    }
    const bool replaces = added.Replaces;
    const QString outputPath = QString::fromStdString(added.Output.FileName);
    const QFileInfo outputInfo(outputPath);
    auto* row = new QTreeWidgetItem();
    row->setFlags(Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemIsUserCheckable);
    row->setText(colInput, QFileInfo(path).fileName());
    row->setText(colTotalTime, QString::number(added.Input.Duration / 1000000) + QStringLiteral("sec."));
    row->setText(colFileSize, FileSizeText(path));
    row->setText(colOutput, replaces ? outputInfo.fileName() + QStringLiteral(" (replaces)") : outputInfo.fileName());
    if (replaces)
      row->setToolTip(colOutput, QStringLiteral("The existing file of this name is replaced once this file has been "
                                                "converted."));
    for (int col : {colTotalTime, colFileSize, colProgress, colDurationTime, colOutSize})
      row->setTextAlignment(col, Qt::AlignRight | Qt::AlignVCenter);
    row->setTextAlignment(colFPS, Qt::AlignCenter);
    row->setCheckState(colInput, ui->CheckBoxSelectAll->isChecked() ? Qt::Checked : Qt::Unchecked);
    const uint64_t key = FBook.AppendRow();
    row->setData(colInput, RoleOutputFolder, outputPath.left(outputPath.lastIndexOf(u'/') + 1));
    row->setData(colInput, RoleInput, path);
    row->setData(colInput, RoleOutput, outputPath);
    if (added.KeptLength >= 0) row->setData(colInput, RoleKeptLength, QVariant::fromValue<qint64>(added.KeptLength));
    FBridge->SetJobKey(LumoAVC->FFmpegHlprs(added.Index), key);
    ui->lvFiles->addTopLevelItem(row);
    LogLines << QString() << QStringLiteral("***File loaded.") << QString();
  }
  ReportRefusedFiles(unopened, unconvertible);
  // A file added during a run belongs to it: should the run have come to rest meanwhile, it
  // goes on with that file.
  FollowRun();
}

namespace {

// The length of the file kept under an output's name, read as an input's is, by a converter of
// its own: a job listed on the window's converter may be given a turn by the run at once. The
// window shows it should the conversion not take the name. UNKNOWN_DURATION: no media the
// libraries read.
int64_t KeptFileLength(const QString& APath, TLogLevel ALogLevel) {
  TLumoAVConverter reader;
  // Its job sets the process's library verbosity, as every job does: the window's level.
  reader.SetLogLevel(ALogLevel);
  const int index = reader.AddInputFile(APath.toStdString(), nullptr);
  return index < 0 ? UNKNOWN_DURATION : reader.InputInfo(index).Duration;
}

// A job of a run may be given its turn as soon as it is listed, before its output is set up: it
// ends at once, unconverted, and takes no output afterwards. Each such turn uses up one that the
// run still had to give, so adding the file again soon succeeds.
constexpr int AddAttempts = 3;

}  // namespace

bool TfrmMain::AddJob(const QString& APath, TAddedJob& AJob) {
  for (int attempt = 1;; ++attempt) {
    TInputOptions input;
    input.FileName = APath.toStdString();
    input.FileFormat = QFileInfo(APath).suffix().toLower() == u"dat" ? "mpeg" : "";
    AJob.Index = LumoAVC->AddInputFile(APath.toStdString(), &input);
    if (AJob.Index < 0) return false;
    // Added again, the file keeps the output the dialog gave it: the job that lost it never
    // opened that name.
    if (attempt == 1) {
      AJob.Input = LumoAVC->InputInfo(AJob.Index);
      frmOption->SetInputContext(AJob.Input);
      frmOption->BuildOutputOptions(frmOption->FTargetKey, AJob.Output);
      // With "Overwrite Existing File" the name may be taken: the file stays until this job has
      // written its replacement.
      const QFileInfo kept(QString::fromStdString(AJob.Output.FileName));
      AJob.Replaces = kept.exists();
      if (kept.isFile()) AJob.KeptLength = KeptFileLength(kept.filePath(), LumoAVC->LogLevel());
    }
    TOutputOptions output = AJob.Output;
    if (BeforeOutputSet) BeforeOutputSet(AJob.Index);
    if (LumoAVC->SetOutputFile(AJob.Index, output.FileName, &output)) return true;
    // The job is the last one and has no row yet: its end, if it had a turn, was reported to no
    // row, and taking it out renumbers no other job.
    const TJobView job = JobView(AJob.Index);
    LumoAVC->RemoveInputFile(AJob.Index);
    if (!(job.InRun || job.Stopped) || attempt == AddAttempts) return false;
  }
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

