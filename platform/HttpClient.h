// Blocking HTTP client over libcurl, standing in for Indy's TIdHTTP: plain GET, no redirects
// followed, a non-2xx answer is a failure, work events, and a read time-out that is a stall timer.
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

  TWorkBeginEvent OnWorkBegin;
  TWorkEvent OnWork;
  TWorkEndEvent OnWorkEnd;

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
