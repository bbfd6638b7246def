// Blocking HTTP client over libcurl, standing in for Indy's TIdHTTP: plain GET, no redirects
// followed, a non-2xx answer is a failure, work events, a read time-out that is a stall timer, and
// bounds on the whole transfer (a deadline and a minimum speed) so that no server can hold it.
#pragma once

#include <atomic>
#include <cstdint>
#include <exception>
#include <functional>
#include <string>

namespace Platform {

// Once per process, in main, before any thread starts.
void HttpGlobalInit();

class THttpClient {
public:
  using TWorkBeginEvent = std::function<void(int64_t ACountMax)>;
  using TWorkEvent = std::function<void(int64_t ACount)>;
  using TWorkEndEvent = std::function<void()>;
  // Receives the body; false stops the transfer as a failure.
  using TSink = std::function<bool(const char* AData, size_t ASize)>;

  std::string UserAgent = "Mozilla/3.0 (compatible; Indy Library)";
  std::string Accept = "text/html, */*";
  std::string ContentType = "text/html";
  // Longest time without a received byte, in milliseconds. 0 or less takes DefaultReadTimeout:
  // a read never waits forever.
  int ReadTimeout = 0;
  int ConnectTimeout = 10000;
  // A body longer than this fails as soon as the excess arrives (-1: no limit).
  int64_t MaxBytes = -1;
  // Longest time for the whole transfer (connection, headers and body) in milliseconds; 0 or
  // less: none. A server that drips a byte now and then resets the read time-out, never this.
  int TotalTimeout = 0;
  // Slowest average speed in bytes per second, judged over each LowSpeedTime milliseconds of the
  // transfer; 0: none.
  int64_t LowSpeedLimit = 0;
  int LowSpeedTime = 30000;

  // Time spent inside OnWorkBegin, OnWork, OnWorkEnd and OnPoll (a modal question, say) counts
  // neither for the read time-out nor for the deadline or the speed: only the server's time does.

  TWorkBeginEvent OnWorkBegin;
  TWorkEvent OnWork;
  TWorkEndEvent OnWorkEnd;
  // Called at every step of a transfer, also while nothing arrives (at least about once a
  // second), so that a caller can keep its windows alive or break off with Disconnect.
  std::function<void()> OnPoll;

  static constexpr int DefaultReadTimeout = 30000;

  // True when a 2xx answer was received completely. A failure leaves its text in LastError.
  // Exceptions thrown by the work events end the transfer and come out of Get.
  bool Get(const std::string& AURL, const TSink& ASink);
  // Breaks off the running transfer at its next step (from a work event).
  void Disconnect() { FDisconnect = true; }

  std::string LastError;
  long ResponseCode = 0;

private:
  struct TTransfer;
  friend struct TTransfer;
  std::atomic<bool> FDisconnect{false};
};

}  // namespace Platform
