/*
 * Delivers converter events on the main thread: events raised there run at once, and the others
 * are queued to the window object. A queued event carries the generation taken when it was queued,
 * so Detach, by raising it, drops the event. A job event carries the job's row key, looked up from
 * the job object under FBridgeLock, and is matched to the job's current row when handled.
 * SetJobKey maps each job object to its key.
 */
#include "app/EngineBridge.h"

#include <QCoreApplication>
#include <QThread>

namespace {

bool OnMainThread() { return QThread::currentThread() == QCoreApplication::instance()->thread(); }

}  // namespace

TEngineBridge::TEngineBridge(QObject* AWindow, TLumoAVConverter& AConverter, std::function<int(uint64_t AKey)> ARowOfKey)
    : FWindow(AWindow), FConverter(AConverter), FRowOfKey(std::move(ARowOfKey)) {}

bool TEngineBridge::Attached() const {
  std::lock_guard<std::mutex> lock(FBridgeLock);
  return FAttached;
}

const void* TEngineBridge::JobOf(int AIndex) {
  if (AIndex < 0) return nullptr;
  // Called inside the converter's event, so the job list cannot change meanwhile.
  try {
    // Runs on the raising thread without the bridge lock, which is never held while calling into
    // the converter.
    return FConverter.FFmpegHlprs(AIndex);
  } catch (...) {
    // Any exception from the lookup counts as no job.
    return nullptr;
  }
}

void TEngineBridge::HandOver(int AIndex, bool AByJob, std::function<void(int AIndex)> AHandle) {
  // On the main thread the handler gets AIndex as the row, even for a job event, with no key
  // lookup.
  if (OnMainThread()) return AHandle(AIndex);
  const void* job = AByJob ? JobOf(AIndex) : nullptr;
  std::lock_guard<std::mutex> lock(FBridgeLock);
  // Once detached, a worker's event is dropped before it is queued.
  if (!FAttached) return;
  const uint64_t generation = FGeneration;
  const uint64_t key = AByJob ? FJobKeys.value(job, 0) : 0;
  QMetaObject::invokeMethod(
      FWindow,
      [this, generation, key, AIndex, AByJob, handle = std::move(AHandle)] {
        // Events queued before a Detach are dropped here, also after a later Attach, since Detach
        // raised the generation.
        if (generation != FGeneration) return;
        // A job removed meanwhile has no row any more; the others may have moved.
        const int row = AByJob ? FRowOfKey(key) : AIndex;
        if (AByJob && row < 0) return;
        handle(row);
      },
      Qt::QueuedConnection);
}

void TEngineBridge::Attach(TEngineReactions AReactions) {
  FReactions = std::move(AReactions);
  {
    std::lock_guard<std::mutex> lock(FBridgeLock);
    FAttached = true;
  }
  FConverter.SetOnLog([this](int AIndex, TLogLevel ALogLevel, const std::string& AMsg) {
    HandOver(AIndex, false, [this, ALogLevel, AMsg](int AIndex) { FReactions.Log(AIndex, ALogLevel, AMsg); });
    // An error of a job is passed on twice: as a log line by position, and as a job error by row.
    if (AIndex >= 0 && ALogLevel == llError)
      HandOver(AIndex, true, [this, AMsg](int ARow) { FReactions.JobError(ARow, AMsg); });
  });
  FConverter.SetOnProgress([this](int AIndex, int AFrameNumber, int AFPS, int ACurrentDuration, float AQuality,
                                  float ABitRate, int64_t ACurrentSize, int ATotalOutputDuration) {
    HandOver(AIndex, true, [=, this](int ARow) {
      FReactions.Progress(ARow, AFrameNumber, AFPS, ACurrentDuration, AQuality, ABitRate, ACurrentSize,
                          ATotalOutputDuration);
    });
  });
  FConverter.SetOnTerminate([this](int AIndex, bool AFinished) {
    if (AIndex < 0) return;  // the run's final event: the window counts the jobs itself
    HandOver(AIndex, true, [this, AFinished](int ARow) { FReactions.Terminate(ARow, AFinished); });
  });
}

void TEngineBridge::Detach() {
  {
    std::lock_guard<std::mutex> lock(FBridgeLock);
    FAttached = false;
    ++FGeneration;  // what is still queued is dropped
  }
  // Cleared outside the lock, which is never held while calling into the converter.
  FConverter.SetOnLog({});
  FConverter.SetOnProgress({});
  FConverter.SetOnTerminate({});
}

void TEngineBridge::SetJobKey(const void* AJob, uint64_t AKey) {
  std::lock_guard<std::mutex> lock(FBridgeLock);
  FJobKeys.insert(AJob, AKey);
}

void TEngineBridge::ForgetJob(const void* AJob) {
  std::lock_guard<std::mutex> lock(FBridgeLock);
  FJobKeys.remove(AJob);
}

void TEngineBridge::ForgetJobs() {
  std::lock_guard<std::mutex> lock(FBridgeLock);
  FJobKeys.clear();
}
