// An HTTP server on 127.0.0.1 for the tests, on a free port, run on its own thread.
#pragma once

#include <httplib.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>

namespace TestSupport {

class TTestHttpServer {
public:
  TTestHttpServer() {
    FPort = Server.bind_to_any_port("127.0.0.1");
    FThread = std::thread([this] { Server.listen_after_bind(); });
    while (!Server.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  ~TTestHttpServer() {
    Stopping = true;
    Server.stop();
    FThread.join();
  }
  TTestHttpServer(const TTestHttpServer&) = delete;
  TTestHttpServer& operator=(const TTestHttpServer&) = delete;

  std::string Base() const { return "http://127.0.0.1:" + std::to_string(FPort); }
  int Port() const { return FPort; }

  // Sleeps in small steps until the server stops (a handler that stops sending), at most AMaxMs.
  void HoldUntilStopped(int AMaxMs) const {
    for (int waited = 0; !Stopping && waited < AMaxMs; waited += 10)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }

  httplib::Server Server;
  std::atomic<bool> Stopping{false};

private:
  int FPort = -1;
  std::thread FThread;
};

}  // namespace TestSupport
