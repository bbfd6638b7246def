// TfrmMain: the converter's main window. It owns the converter component, keeps one row of its
// job list per job (row N is job N), runs, pauses and stops the batch, follows each job through
// the component's events, keeps the conversion log, and opens the other windows.
#pragma once

#include "app/BatchBook.h"
#include "app/EngineBridge.h"
#include "engine/LumoAVConverter.h"

#include <QEvent>
#include <QStringList>
#include <QWidget>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <vector>

namespace Ui {
class TfrmMain;
}
namespace Platform {
class TWindowMover;
}
class QCheckBox;
class QTreeWidget;
class QTreeWidgetItem;
class TImageEx;

// Window messages of the converter, as events posted inside the process with their payload by value.
enum : int { WM_APPTERMINATE = 0x1500, WM_FILECONVERTED = 0x1505, WM_SHOWNOTICE = 0x1506 };

class TAppMessage : public QEvent {
public:
  TAppMessage(int AMessage, int64_t ALParam, QString AText = {})
      : QEvent(static_cast<QEvent::Type>(AMessage)), LParam(ALParam), Text(std::move(AText)) {}
  const int64_t LParam;
  const QString Text;
};

class TfrmMain : public QWidget {
  Q_OBJECT
public:
  explicit TfrmMain(QWidget* AOwner = nullptr);
  ~TfrmMain() override;

  std::unique_ptr<TLumoAVConverter> LumoAVC;
  // The conversion log, written to "ConvertLog.log" when the window closes.
  QStringList LogLines;
  // The batch's bookkeeping: row keys, the run, the ended and counted jobs, the reasons of failures.
  const TBatchBook& Batch() const { return FBook; }

  // The folder of "ConvertLog.log", "LibAV" and the help file; the program folder unless a test
  // points it elsewhere.
  QString ProgramFolder;
  // The file-open dialog; tests put their own chooser here. Empty result: cancelled.
  std::function<QStringList()> ChooseFiles;
  // Called by Add Files once a file's job has been added and before its output is set up; tests
  // hold the window there, as a busy main thread would be held. Empty: nothing is called.
  std::function<void(int AIndex)> BeforeOutputSet;

  void FormCreate();
  void FormDestroy();
  // Detaches the events, stops every job and writes the log; closing is always allowed.
  bool FormCloseQuery();
  void btnAddClick(QObject* Sender);
  void btnRemoveClick(QObject* Sender);
  void btnStartClick(QObject* Sender);
  void btnPauseClick(QObject* Sender);
  void btnStopClick(QObject* Sender);
  void btnSettingsClick(QObject* Sender);
  void btnUpdateClick(QObject* Sender);
  void MinBtnClick(QObject* Sender);
  void CloseBtnClick(QObject* Sender);
  void Image1MouseDown(QObject* Sender, Qt::MouseButton AButton, const QPoint& AGlobalPos);
  void CheckBoxSelectAllClick(QObject* Sender);
  void BtnHelpClick(QObject* Sender);
  void BtnAboutClick(QObject* Sender);
  void LinkLabelMouseEnter(QObject* Sender);
  void LinkLabelMouseLeave(QObject* Sender);
  void btnAddMouseEnter(QObject* Sender);
  void btnAddMouseLeave(QObject* Sender);
  void MinBtnMouseEnter(QObject* Sender);
  void MinBtnMouseLeave(QObject* Sender);
  void btnStartMouseEnter(QObject* Sender);
  void btnStartMouseLeave(QObject* Sender);

  void LumoAVCLog(int AIndex, TLogLevel ALogLevel, const std::string& AMsg);
  void LumoAVCProgress(int AIndex, int AFrameNumber, int AFPS, int ACurrentDuration, float AQuality, float ABitRate,
                       int64_t ACurrentSize, int ATotalOutputDuration);
  void LumoAVCTerminate(int AIndex, bool AFinished);

  void AppException(std::exception_ptr AError);
  bool LoadEngineLibraries();
  // The part of Add Files after the file dialog.
  void AddFiles(const QStringList& AFiles);
  static QString FileSizeText(const QString& AFileName);
  // Bytes as "%8.2f MB" with the user's decimal separator.
  static QString SizeText(int64_t ABytes);

  QTreeWidget* lvFiles() const;
  QTreeWidget* lvFinish() const;
  QCheckBox* CheckBoxSelectAll() const;
  TImageEx* btnStart() const;
  TImageEx* btnPause() const;
  int StartTag() const { return FStartTag; }
  bool EventsAttached() const;

signals:
  // The window has closed; the program ends.
  void Closed();

protected:
  bool event(QEvent* AEvent) override;
  void closeEvent(QCloseEvent* AEvent) override;

private:
  void AttachEvents();
  void DetachEvents();
  QStringList ChooseWithDialog();
  void ShowNotification(const QString& AAction, const QString& APath, bool AWithFolder);
  // False when the engine keeps jobs it cannot wait for (asked from inside one of its events): their
  // rows stay as the engine has them and the log says why, so no listed file is lost from view.
  bool ClearJobs();
  // AKeepRow: the row moves to the finished list instead of going away. False as for ClearJobs:
  // the job and its row stay.
  bool RemoveRow(int ARow, bool AKeepRow = false);
  void TakeRow(int ARow, bool AKeepRow, const void* AJob);  // the row of a job the engine has freed
  int RowOfKey(uint64_t AKey) const { return FBook.RowOfKey(AKey); }
  // The state of every row's job, in row order, read from the converter.
  std::vector<TJobView> JobViews() const;
  TJobView JobView(int AIndex) const;
  bool AnyJobWaiting() const;
  // Follows the run once the jobs' state has changed: to its continuation or to its end; once
  // the current handler has returned, so that no job is started or freed inside an event of it.
  void FollowRun();
  void FollowRunNow();
  // Starts the jobs of a run that got no turn from it, after the ended rows have gone down.
  void ContinueRun();
  void StartConverter();
  void AnnounceComplete();
  // Before a new run: rows whose jobs have run or were stopped go to the finished list, since
  // such jobs refuse their turn and would hold up the ones behind them.
  void RetireEndedRows();
  void ShowFinished(int ARow);
  void ShowUnfinished(int ARow);
  // The Duration Time and File Size cells of a row whose conversion did not take the place of the
  // file kept under its output's name: that file's own, empty where it cannot be read.
  void ShowKeptFile(QTreeWidgetItem* ARow);
  void NoteJobError(int ARow, const std::string& AMsg);
  struct TAddedJob {
    int Index = -1;  // below 0: the input could not be opened
    TInputInfo Input;
    TOutputOptions Output;
    bool Replaces = false;  // the output's name held a file before
    int64_t KeptLength = UNKNOWN_DURATION;  // of that file, in microseconds
  };
  // Adds the job of APath with the output the dialog chooses; false when it cannot, with the
  // converter's LastErrMsg saying why.
  bool AddJob(const QString& APath, TAddedJob& AJob);
  void ReportRefusedFiles(const QStringList& AUnopened, const QStringList& AUnconvertible);
  void LoadHover(QObject* Sender, bool AEnter);
  bool WriteLogFile(QString& AError);

  std::unique_ptr<Ui::TfrmMain> ui;
  Platform::TWindowMover* FMover = nullptr;
  int FStartTag = 0;
  TBatchBook FBook;
  bool FFollowPending = false;  // FollowRun is queued
  bool FCloseHandled = false;
  // The converter's events, brought to the main thread.
  std::unique_ptr<TEngineBridge> FBridge;
};

extern TfrmMain* frmMain;
