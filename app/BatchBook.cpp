#include "app/BatchBook.h"

#include <QRegularExpression>
#include <algorithm>

// ---- rows ----

uint64_t TBatchBook::AppendRow() {
  const uint64_t key = FNextKey++;
  FKeys.append(key);
  if (FRunActive) FRunKeys.insert(key);
  return key;
}

int TBatchBook::RowOfKey(uint64_t AKey) const { return AKey ? static_cast<int>(FKeys.indexOf(AKey)) : -1; }

uint64_t TBatchBook::KeyOfRow(int ARow) const { return ARow >= 0 && ARow < FKeys.size() ? FKeys.at(ARow) : 0; }

void TBatchBook::Forget(uint64_t AKey) {
  FRunKeys.remove(AKey);
  FEndedList.remove(AKey);
  FCountedList.remove(AKey);
  FRetired.remove(AKey);
  FReasons.remove(AKey);
  FLengths.remove(AKey);
  if (FDueKey == AKey) FDueKey = 0;  // taking the job out cancels the turn its timer held
}

void TBatchBook::RemoveRow(int ARow) {
  const uint64_t key = KeyOfRow(ARow);
  if (!key) return;
  FKeys.removeAt(ARow);
  Forget(key);
}

void TBatchBook::RetireRow(int ARow) {
  const uint64_t key = KeyOfRow(ARow);
  if (!key) return;
  FKeys.removeAt(ARow);
  FReasons.remove(key);
  FLengths.remove(key);
  if (FRunKeys.contains(key))
    FRetired.insert(key);
  else
    Forget(key);
}

void TBatchBook::ClearRows() {
  FKeys.clear();
  FRunKeys.clear();
  FEndedList.clear();
  FCountedList.clear();
  FRetired.clear();
  FReasons.clear();
  FLengths.clear();
  FDueKey = 0;
  FRunStarted = false;
}

// ---- the run ----

void TBatchBook::StartRun(bool AThreaded) {
  FRunKeys = QSet<uint64_t>(FKeys.begin(), FKeys.end());
  FEndedList.clear();
  FCountedList.clear();
  FRetired.clear();
  FRunActive = true;
  FRunStarted = true;
  FUserStopped = false;
  FThreaded = AThreaded;
  // The converter's Start gives the first turn on the main thread by a timer.
  FDueKey = AThreaded ? 0 : KeyOfRow(0);
}

void TBatchBook::ContinueRun() {
  for (const uint64_t key : std::as_const(FKeys)) FRunKeys.insert(key);
  FDueKey = FThreaded ? 0 : KeyOfRow(0);
}

std::vector<int> TBatchBook::StopRun(const std::vector<TJobView>& AJobs) {
  FRunActive = false;
  FUserStopped = true;
  FDueKey = 0;
  std::vector<int> never;
  for (int row = 0; row < RowCount() && row < static_cast<int>(AJobs.size()); ++row) {
    const uint64_t key = KeyOfRow(row);
    const TJobView& job = AJobs[row];
    // A running job reports its own end once it has closed its output.
    if (FEndedList.contains(key) || job.InRun || job.Finished) continue;
    FEndedList.insert(key);
    never.push_back(row);
  }
  return never;
}

void TBatchBook::JobEnded(int ARow, bool AFinished) {
  const uint64_t key = KeyOfRow(ARow);
  if (!key) return;
  FEndedList.insert(key);
  if (AFinished) FCountedList.insert(key);
  // A job that moved into a position the run had not yet reached ran with it.
  if (FRunActive) FRunKeys.insert(key);
  if (FDueKey == key) FDueKey = 0;
}

void TBatchBook::TurnDue(int APendingCount, int ANextIndex) {
  if (FThreaded || !FRunActive) return;
  FDueKey = APendingCount > 0 && ANextIndex < RowCount() ? KeyOfRow(ANextIndex) : 0;
}

TJobPhase TBatchBook::Phase(int ARow, const TJobView& AJob) const {
  const uint64_t key = KeyOfRow(ARow);
  if (FEndedList.contains(key)) return TJobPhase::Done;
  // A job whose run has ended, or that was stopped, has its end still on the way to the window.
  if (AJob.InRun || AJob.Stopped) return TJobPhase::Active;
  if (FRunActive && key == FDueKey) return TJobPhase::Active;
  return TJobPhase::Waiting;
}

TRunStep TBatchBook::Check(const std::vector<TJobView>& AJobs) {
  if (!FRunActive) return TRunStep::None;
  bool atRest = true, runWaits = false;
  for (int row = 0; row < RowCount() && row < static_cast<int>(AJobs.size()); ++row) {
    const uint64_t key = KeyOfRow(row);
    switch (Phase(row, AJobs[row])) {
      case TJobPhase::Active:
        atRest = false;
        FRunKeys.insert(key);  // it has its turn in this run
        break;
      case TJobPhase::Waiting:
        // A job of the run that moved into a position the run had passed gets no turn from it.
        if (FRunKeys.contains(key)) runWaits = true;
        break;
      case TJobPhase::Done:
        break;
    }
  }
  if (!atRest) return TRunStep::None;
  return runWaits ? TRunStep::Continue : TRunStep::Ended;
}

void TBatchBook::EndRun() {
  FRunActive = false;
  FDueKey = 0;
}

TAnnouncement TBatchBook::Announcement() const {
  TAnnouncement a;
  for (const uint64_t key : FRunKeys) {
    ++a.Total;
    if (!FCountedList.contains(key)) ++a.Failed;
  }
  if (a.Total > 0) a.Kind = a.Failed == 0 ? TAnnouncement::Complete : TAnnouncement::Failures;
  return a;
}

std::vector<int> TBatchBook::RowsToRetire(const std::vector<TJobView>& AJobs) const {
  std::vector<int> rows;
  for (int row = 0; row < RowCount() && row < static_cast<int>(AJobs.size()); ++row)
    if (Phase(row, AJobs[row]) != TJobPhase::Waiting) rows.push_back(row);
  return rows;
}

bool TBatchBook::BatchEnded(const std::vector<TJobView>& AJobs) const {
  if (!FRunStarted) return false;
  for (int row = 0; row < RowCount() && row < static_cast<int>(AJobs.size()); ++row)
    if (Phase(row, AJobs[row]) != TJobPhase::Done) return false;
  return true;
}

// ---- what a row shows ----

namespace {

// The libraries' context before a line: "[name @ address]", with the address in hexadecimal.
const QRegularExpression& LeadingContext() {
  static const QRegularExpression re(QStringLiteral(R"(^(?:\s*\[[^\[\]]*@\s*(?:0x)?[0-9A-Fa-f]+\])+\s*)"));
  return re;
}

const QRegularExpression& InnerContext() {
  static const QRegularExpression re(QStringLiteral(R"(\[([^\[\]@]*?)\s*@\s*(?:0x)?[0-9A-Fa-f]+\])"));
  return re;
}

const QRegularExpression& Address() {
  static const QRegularExpression re(QStringLiteral(R"(\s*@\s*0x[0-9A-Fa-f]+|\s*\b0x[0-9A-Fa-f]{6,}\b)"));
  return re;
}

}  // namespace

QString TBatchBook::PlainErrorLine(const QString& ALine) {
  QString text = ALine;
  text.remove(LeadingContext());
  text.replace(InnerContext(), QStringLiteral("[\\1]"));
  text.remove(Address());
  return text.trimmed();
}

void TBatchBook::NoteError(int ARow, const std::string& ALine) {
  const uint64_t key = KeyOfRow(ARow);
  const QString line = QString::fromStdString(ALine).trimmed();
  if (!key || line.isEmpty()) return;
  const QString plain = PlainErrorLine(line);
  if (plain.isEmpty()) return;
  TReasons& reasons = FReasons[key];
  // The engine's own lines come without a library's context.
  if (!LeadingContext().match(line).hasMatch()) reasons.Engine = plain;
  reasons.Last = plain;
}

QString TBatchBook::Reason(uint64_t AKey) const {
  const auto it = FReasons.constFind(AKey);
  if (it == FReasons.cend()) return QString();
  return it->Engine.isEmpty() ? it->Last : it->Engine;
}

void TBatchBook::NoteProgress(int ARow, int ACurrentDuration, int ATotalOutputDuration) {
  const uint64_t key = KeyOfRow(ARow);
  if (!key) return;
  TLength& length = FLengths[key];
  length.Current = ACurrentDuration;
  length.Expected = ATotalOutputDuration;
}

int TBatchBook::ConvertedLength(uint64_t AKey) const {
  const auto it = FLengths.constFind(AKey);
  if (it == FLengths.cend()) return -1;
  return std::max(it->Current, it->Expected);
}
