// TEngineBridge: carries the converter's events from the thread that raised them (a job's worker
// thread, or the main thread) to the main window's reactions on the main thread. An event of the
// main thread is handled at once; one of a worker thread is copied and queued, and the worker
// never waits for the main thread. Events of a job follow its row, which may move or go away
// before a queued event is handled.
#pragma once

#include "engine/LumoAVConverter.h"

#include <QHash>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>

class QObject;

// The window's reactions, called on the main thread only. None may throw: the window routes
// their failures to its exception handler.
struct TEngineReactions {
  // Every log line, with the job's position at the time it was raised (-1: none).
  std::function<void(int AIndex, TLogLevel ALogLevel, const std::string& AMsg)> Log;
  // The error lines of a job, with its row.
  std::function<void(int ARow, const std::string& AMsg)> JobError;
  std::function<void(int ARow, int AFrameNumber, int AFPS, int ACurrentDuration, float AQuality, float ABitRate,
                     int64_t ACurrentSize, int ATotalOutputDuration)>
      Progress;
  // The end of a job; the run's final event is not passed on.
  std::function<void(int ARow, bool AFinished)> Terminate;
};

class TEngineBridge {
public:
  // AWindow: the main-thread object queued events are delivered through (they are dropped with
  // it). ARowOfKey: the row that holds a job key now, -1 when none (main thread).
  TEngineBridge(QObject* AWindow, TLumoAVConverter& AConverter, std::function<int(uint64_t AKey)> ARowOfKey);
  TEngineBridge(const TEngineBridge&) = delete;
  TEngineBridge& operator=(const TEngineBridge&) = delete;

  // Sets the converter's events to hand over to AReactions.
  void Attach(TEngineReactions AReactions);
  // Clears the converter's events; what is still queued is dropped.
  void Detach();
  bool Attached() const;

  // The row key of a job, from when its row is added until the job is taken out of the converter.
  void SetJobKey(const void* AJob, uint64_t AKey);
  void ForgetJob(const void* AJob);
  void ForgetJobs();

private:
  // Handles an event of job AIndex (AByJob: its row is looked up again on the main thread).
  void HandOver(int AIndex, bool AByJob, std::function<void(int AIndex)> AHandle);
  // Called on the thread that raised an event: the job object at AIndex, null when none.
  const void* JobOf(int AIndex);

  QObject* FWindow;
  TLumoAVConverter& FConverter;
  std::function<int(uint64_t AKey)> FRowOfKey;
  TEngineReactions FReactions;  // set and read on the main thread

  // Taken inside the converter's EventLock, and never held while calling into the converter.
  mutable std::mutex FBridgeLock;
  bool FAttached = false;
  uint64_t FGeneration = 0;
  QHash<const void*, uint64_t> FJobKeys;  // job object -> row key
};
