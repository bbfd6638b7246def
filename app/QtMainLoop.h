// The engine's main-thread loop on Qt's event loop: one-shot timers and queued calls run on the
// thread of the QApplication, and whatever they throw goes to the application's exception handler.
#pragma once

#include "platform/MainLoop.h"

#include <QObject>
#include <QPointer>
#include <map>
#include <mutex>

class QTimer;

class TQtMainLoop : public platform::TMainLoop {
public:
  // Create on the main thread, after the QApplication.
  TQtMainLoop();
  ~TQtMainLoop() override;

  bool IsMainThread() const override;
  platform::TTimerId StartTimer(int AIntervalMs, std::function<void()> ACallback) override;
  void CancelTimer(platform::TTimerId AId) override;
  void Post(std::function<void()> ACall) override;

  int PendingTimers() const;

private:
  void Arm(platform::TTimerId AId, int AIntervalMs);
  void Fire(platform::TTimerId AId);

  QObject FContext;  // lives on the main thread; queued calls and timers run in its thread
  mutable std::mutex FLock;
  std::map<platform::TTimerId, std::function<void()>> FCallbacks;
  std::map<platform::TTimerId, QPointer<QTimer>> FTimers;  // main thread only
  platform::TTimerId FNextId = 1;
};
