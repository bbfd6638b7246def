// A hostile HTTP server on 127.0.0.1 for the tests: it answers every request slowly, one header
// line or one body byte per step, so that a client that only times out single reads never ends.
// Bounded: a few connections, a fixed number of steps each, and it stops when destroyed.
#pragma once

#include <arpa/inet.h>
#include <atomic>
#include <chrono>
#include <netinet/in.h>
#include <string>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace TestSupport {

class TDripServer {
public:
  enum class TDrip { HeaderLines, BodyBytes };

  // One step every AStepMs milliseconds, at most AMaxSteps steps per connection.
  TDripServer(TDrip AKind, int AStepMs, int AMaxSteps = 200) : FKind(AKind), FStepMs(AStepMs), FMaxSteps(AMaxSteps) {
    FSocket = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in at{};
    at.sin_family = AF_INET;
    at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    at.sin_port = 0;
    ::bind(FSocket, reinterpret_cast<sockaddr*>(&at), sizeof at);
    ::listen(FSocket, 4);
    socklen_t size = sizeof at;
    ::getsockname(FSocket, reinterpret_cast<sockaddr*>(&at), &size);
    FPort = ntohs(at.sin_port);
    FThread = std::thread([this] { Serve(); });
  }
  ~TDripServer() {
    FStopping = true;
    ::shutdown(FSocket, SHUT_RDWR);
    ::close(FSocket);
    FThread.join();
  }
  TDripServer(const TDripServer&) = delete;
  TDripServer& operator=(const TDripServer&) = delete;

  std::string Base() const { return "http://127.0.0.1:" + std::to_string(FPort); }
  int Connections() const { return FConnections; }

private:
  static constexpr int MaxConnections = 8;

  void Serve() {
    while (!FStopping && FConnections < MaxConnections) {
      const int client = ::accept4(FSocket, nullptr, nullptr, SOCK_CLOEXEC);
      if (client < 0) return;
      ++FConnections;
      Drip(client);
      ::close(client);
    }
  }

  bool Send(int AClient, const std::string& AText) {
    return ::send(AClient, AText.data(), AText.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(AText.size());
  }

  void Drip(int AClient) {
    char request[4096];
    (void)::recv(AClient, request, sizeof request, 0);
    std::string head = "HTTP/1.1 200 OK\r\n";
    if (FKind == TDrip::BodyBytes) head += "Content-Length: 1000000\r\nContent-Type: text/plain\r\n\r\n";
    if (!Send(AClient, head)) return;
    for (int step = 0; step < FMaxSteps && !FStopping; ++step) {
      for (int waited = 0; waited < FStepMs && !FStopping; waited += 10)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
      if (!Send(AClient, FKind == TDrip::HeaderLines ? "X-Drip: " + std::to_string(step) + "\r\n" : "x")) return;
    }
  }

  TDrip FKind;
  int FStepMs;
  int FMaxSteps;
  int FSocket = -1;
  int FPort = 0;
  std::atomic<bool> FStopping{false};
  std::atomic<int> FConnections{0};
  std::thread FThread;
};

}  // namespace TestSupport
