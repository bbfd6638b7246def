/*
 * Runs one-shot timers and queued calls on FContext's thread. StartTimer stores the callback under
 * FLock and returns its id at once. The QTimer is created on the main thread, either directly or
 * through a queued Arm. Fire drops the timer, takes the callback out under the lock and runs it
 * through Guarded. Off the main thread, CancelTimer only erases the callback, so an armed timer
 * fires into nothing.
 */
#include "app/QtMainLoop.h"

#include "shared/FormBinding.h"

#include <QCoreApplication>
#include <QThread>
#include <QTimer>

TQtMainLoop::TQtMainLoop() = default;

TQtMainLoop::~TQtMainLoop() {
  std::lock_guard<std::mutex> lock(FLock);
  FCallbacks.clear();
}

bool TQtMainLoop::IsMainThread() const { return QThread::currentThread() == FContext.thread(); }

platform::TTimerId TQtMainLoop::StartTimer(int AIntervalMs, std::function<void()> ACallback) {
  platform::TTimerId id;
  {
    std::lock_guard<std::mutex> lock(FLock);
    id = FNextId++;
    FCallbacks.emplace(id, std::move(ACallback));
  }
  if (IsMainThread())
    Arm(id, AIntervalMs);
  else
    QMetaObject::invokeMethod(&FContext, [this, id, AIntervalMs] { Arm(id, AIntervalMs); }, Qt::QueuedConnection);
  return id;
}

void TQtMainLoop::Arm(platform::TTimerId AId, int AIntervalMs) {
  {
    std::lock_guard<std::mutex> lock(FLock);
    if (!FCallbacks.count(AId)) return;  // cancelled before it was armed
  }
  auto* timer = new QTimer(&FContext);
  timer->setSingleShot(true);
  QObject::connect(timer, &QTimer::timeout, &FContext, [this, AId] { Fire(AId); });
  FTimers[AId] = timer;
  // A negative interval runs as 0 ms.
  timer->start(std::max(0, AIntervalMs));
}

void TQtMainLoop::Fire(platform::TTimerId AId) {
  if (auto it = FTimers.find(AId); it != FTimers.end()) {
    if (it->second) it->second->deleteLater();
    FTimers.erase(it);
  }
  std::function<void()> callback;
  {
    std::lock_guard<std::mutex> lock(FLock);
    auto it = FCallbacks.find(AId);
    if (it == FCallbacks.end()) return;
    // Moved out and erased under the lock, then run after the lock is released, so the callback
    // may start or cancel timers without locking the mutex again.
    callback = std::move(it->second);
    FCallbacks.erase(it);
  }
  Guarded(callback);
}

void TQtMainLoop::CancelTimer(platform::TTimerId AId) {
  {
    std::lock_guard<std::mutex> lock(FLock);
    FCallbacks.erase(AId);
  }
  if (!IsMainThread()) return;  // the timer finds no callback when it fires
  if (auto it = FTimers.find(AId); it != FTimers.end()) {
    if (it->second) it->second->deleteLater();
    FTimers.erase(it);
  }
}

void TQtMainLoop::Post(std::function<void()> ACall) {
  QMetaObject::invokeMethod(&FContext, [call = std::move(ACall)] { Guarded(call); }, Qt::QueuedConnection);
}

// Counts callbacks started and not yet fired or cancelled, including ones not yet armed.
int TQtMainLoop::PendingTimers() const {
  std::lock_guard<std::mutex> lock(FLock);
  return static_cast<int>(FCallbacks.size());
}
