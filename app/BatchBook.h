// TBatchBook: the main window's bookkeeping of its batch, apart from any widget: the key of each
// row, which jobs belong to the current run, which have ended and which finished, why a job
// failed, and when the run has come to its end. The window reads the jobs' state from the
// converter and hands it in; the book decides.
#pragma once

#include <QHash>
#include <QList>
#include <QSet>
#include <QString>
#include <cstdint>
#include <string>
#include <vector>

// A job as the window reads it from the converter.
struct TJobView {
  bool InRun = false;     // running, or its run (or a claim on it) has not yet ended
  bool Stopped = false;   // asked to stop, or its run has ended: it refuses any later turn
  bool Finished = false;  // its run converted to the end
};

// Where a job stands in the batch.
enum class TJobPhase {
  Waiting,  // no turn yet and not asked to stop: a Start can still run it
  Active,   // given its turn, and its end not yet reported
  Done,     // its end was reported, or it was stopped before its turn
};

// What the window does after a change in the run.
enum class TRunStep {
  None,      // no run, or the run goes on
  Continue,  // nothing runs and no turn is due, but files of the run got none: start them now
  Ended,     // the run has come to its end: announce it
};

struct TAnnouncement {
  enum TKind { None, Complete, Failures } Kind = None;
  int Failed = 0;
  int Total = 0;
};

class TBatchBook {
public:
  // ---- rows: row N holds the N-th key ----
  // A row added while a run is in progress belongs to that run: the run ends only once it has
  // ended too.
  uint64_t AppendRow();
  // A row the user removes: its job leaves the batch and the run.
  void RemoveRow(int ARow);
  // A row that moves to the finished list: it leaves the job list, its outcome stays in the run.
  void RetireRow(int ARow);
  // Every row goes; a run in progress is left to come to its end.
  void ClearRows();
  int RowCount() const { return static_cast<int>(FKeys.size()); }
  int RowOfKey(uint64_t AKey) const;
  uint64_t KeyOfRow(int ARow) const;

  // ---- the run ----
  // A new run over every listed row. AThreaded: jobs run on worker threads; else one after
  // another on the main thread, each turn given by a timer after the previous job's end.
  void StartRun(bool AThreaded);
  // The same run goes on over the rows still listed (they all wait), its outcomes kept.
  void ContinueRun();
  // Stop: no job of the run gets another turn. Returns the rows that never had one, marked ended.
  std::vector<int> StopRun(const std::vector<TJobView>& AJobs);
  bool RunActive() const { return FRunActive; }
  // A run has been started since the list was last cleared.
  bool RunStarted() const { return FRunStarted; }
  bool UserStopped() const { return FUserStopped; }
  bool Threaded() const { return FThreaded; }
  // The end of job ARow was reported.
  void JobEnded(int ARow, bool AFinished);
  bool Ended(uint64_t AKey) const { return FEndedList.contains(AKey); }
  bool Counted(uint64_t AKey) const { return FCountedList.contains(AKey); }
  const QSet<uint64_t>& CountedList() const { return FCountedList; }
  // Main-thread mode: the converter's turn counters as a job's end reports them, before that end
  // gives the next turn: a turn is due to position ANextIndex when turns are pending and that
  // position holds a job.
  void TurnDue(int APendingCount, int ANextIndex);

  // ---- the rule ----
  TJobPhase Phase(int ARow, const TJobView& AJob) const;
  // After any change: whether the run goes on, must be continued, or has ended. Nothing runs and
  // no turn is due means the run is at rest; it has ended when no file of it still waits.
  // AJobs: one view per row, in row order.
  TRunStep Check(const std::vector<TJobView>& AJobs);
  // The run has ended (announced or not).
  void EndRun();
  TAnnouncement Announcement() const;
  // Rows whose jobs can no longer run: before a run they leave the job list, since a job that
  // refuses its turn would hold up those behind it.
  std::vector<int> RowsToRetire(const std::vector<TJobView>& AJobs) const;
  // A run has taken place and none of its jobs is running or still to come.
  bool BatchEnded(const std::vector<TJobView>& AJobs) const;

  // ---- what a row shows ----
  // An error line of job ARow.
  void NoteError(int ARow, const std::string& ALine);
  // The most telling of them: the engine's own line, else the last one; empty when none came.
  QString Reason(uint64_t AKey) const;
  // A library line without its context ("[name @ address]") and without addresses.
  static QString PlainErrorLine(const QString& ALine);
  void NoteProgress(int ARow, int ACurrentDuration, int ATotalOutputDuration);
  // Milliseconds a finished job has converted: the whole expected length, since its last report
  // may come a frame or two before the end; -1 when nothing was reported.
  int ConvertedLength(uint64_t AKey) const;

private:
  void Forget(uint64_t AKey);

  QList<uint64_t> FKeys;
  uint64_t FNextKey = 1;
  // The jobs of the current run, those whose end was reported, and those that finished.
  QSet<uint64_t> FRunKeys;
  QSet<uint64_t> FEndedList;
  QSet<uint64_t> FCountedList;
  // Jobs of the run that moved to the finished list, still counted in its outcome.
  QSet<uint64_t> FRetired;
  bool FRunActive = false;
  bool FRunStarted = false;
  bool FUserStopped = false;
  bool FThreaded = true;
  uint64_t FDueKey = 0;  // main-thread mode: the job whose turn the converter's timer holds
  struct TReasons {
    QString Engine;  // the last line of the engine's own
    QString Last;    // the last line
  };
  QHash<uint64_t, TReasons> FReasons;
  struct TLength {
    int Current = -1;
    int Expected = -1;
  };
  QHash<uint64_t, TLength> FLengths;
};
