/*
 * Runs one blocking libcurl GET per call, steered by three callbacks that share a per-call
 * TTransfer. OnHeader records the status line. OnData checks the status, the size limit and the
 * sink for each chunk. OnProgress polls, honours Disconnect and enforces the stall timer, the
 * deadline and the minimum speed. Each stop that the callbacks decide sets Failure first, so Get
 * can report that reason in place of libcurl's generic text. Exceptions from the caller's handlers
 * are caught in Guard, carried past libcurl, and rethrown at the end of Get.
 */
#include "platform/HttpClient.h"

#include <chrono>
#include <curl/curl.h>
#include <memory>
#include <mutex>

namespace Platform {

void HttpGlobalInit() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

using TClock = std::chrono::steady_clock;

// Lives on Get's stack for one transfer. libcurl gets its address as the user pointer of all three
// callbacks, so it must outlive curl_easy_perform.
struct THttpClient::TTransfer {
  THttpClient& Client;
  const THttpClient::TSink& Sink;
  CURL* Curl = nullptr;
  std::string StatusLine;
  std::string Failure;  // our own reason for stopping, when we stopped it
  std::exception_ptr Error;
  bool Begun = false;
  int64_t Received = 0;
  // Starts at -1 so that the first report, even of 0 bytes, differs from it.
  int64_t LastReported = -1;
  int64_t LastActivityMs = 0;  // server time of the last byte received
  int StallMs = 0;
  // The server's share of the time: wall time less the time spent in our own handlers.
  TClock::time_point Started = TClock::now();
  TClock::duration InHandlers{};
  int64_t WindowStartMs = 0;
  int64_t WindowStartBytes = 0;

  // For example, 5000 ms elapsed with 3000 ms spent in a modal question gives 2000.
  int64_t ServerMs() const {
    return std::chrono::duration_cast<std::chrono::milliseconds>(TClock::now() - Started - InHandlers).count();
  }

  long Status() const {
    long code = 0;
    curl_easy_getinfo(Curl, CURLINFO_RESPONSE_CODE, &code);
    return code;
  }

  // Work events run inside libcurl's callbacks: nothing may be thrown through C code.
  template <class F> bool Guard(F&& AFn) {
    const TClock::time_point entered = TClock::now();
    bool ok = true;
    try {
      AFn();
    } catch (...) {
      Error = std::current_exception();
      ok = false;
    }
    // The handler's time is added even when it threw.
    InHandlers += TClock::now() - entered;
    return ok;
  }

  // The deadline and the minimum speed; false (with the reason) when the transfer must end.
  bool WithinBounds() {
    const int64_t now = ServerMs();
    if (Client.TotalTimeout > 0 && now > Client.TotalTimeout) {
      Failure = "The transfer took too long.";
      return false;
    }
    // Once LowSpeedTime has passed since the window opened, the bytes received in it are compared
    // with the limit times the window's length. For example, 1000 B/s over a 30000 ms window needs
    // 30000 bytes. Passing opens a new window at now.
    if (Client.LowSpeedLimit > 0 && Client.LowSpeedTime > 0 && now - WindowStartMs >= Client.LowSpeedTime) {
      const int64_t needed = Client.LowSpeedLimit * (now - WindowStartMs) / 1000;
      if (Received - WindowStartBytes < needed) {
        Failure = "The transfer is too slow.";
        return false;
      }
      WindowStartMs = now;
      WindowStartBytes = Received;
    }
    return true;
  }

  bool BeginWork() {
    // Begun is set before the checks, so any later call returns true at once.
    if (Begun) return true;
    Begun = true;
    curl_off_t length = -1;
    // The length stays -1 when the server sent no length; OnWorkBegin then gets 0, and -1 never
    // exceeds MaxBytes here, leaving the excess to OnData.
    curl_easy_getinfo(Curl, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length);
    if (Client.MaxBytes >= 0 && length > Client.MaxBytes) {
      Failure = "The answer is larger than expected.";
      return false;
    }
    return !Client.OnWorkBegin || Guard([&] { Client.OnWorkBegin(length > 0 ? length : 0); });
  }

  // Measured in the server's time: time spent inside our own handlers (a modal question, say)
  // is not a stall.
  void Touch() { LastActivityMs = ServerMs(); }

  static size_t OnHeader(char* AData, size_t ASize, size_t ACount, void* AUser) {
    auto* t = static_cast<TTransfer*>(AUser);
    std::string line(AData, ASize * ACount);
    // Only lines starting with "HTTP/" are status lines; each later one replaces the earlier.
    if (line.rfind("HTTP/", 0) == 0) {
      while (!line.empty() && (line.back() == '\r' || line.back() == '\n')) line.pop_back();
      t->StatusLine = line;
    }
    // Header bytes count as activity for the stall timer.
    t->Touch();
    return ASize * ACount;
  }

  static size_t OnData(char* AData, size_t ASize, size_t ACount, void* AUser) {
    auto* t = static_cast<TTransfer*>(AUser);
    const size_t n = ASize * ACount;
    const long code = t->Status();
    // A non-2xx answer stops at its first body chunk, with its status line as the reason.
    // Returning a count other than n makes libcurl fail the transfer.
    if (code < 200 || code > 299) {
      t->Failure = t->StatusLine.empty() ? "HTTP error " + std::to_string(code) : t->StatusLine;
      return 0;
    }
    if (!t->BeginWork()) return 0;
    // Checked before the sink sees the chunk, so no byte beyond MaxBytes is stored. For example,
    // with MaxBytes 1000 and 900 received, a 200-byte chunk fails.
    if (t->Client.MaxBytes >= 0 && t->Received + static_cast<int64_t>(n) > t->Client.MaxBytes) {
      t->Failure = "The answer is larger than expected.";
      return 0;
    }
    bool accepted = false;
    if (!t->Guard([&] { accepted = t->Sink(AData, n); })) return 0;
    if (!accepted) {
      if (t->Failure.empty()) t->Failure = "The received data could not be stored.";
      return 0;
    }
    t->Received += static_cast<int64_t>(n);
    t->Touch();
    return n;
  }

  static int OnProgress(void* AUser, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
    auto* t = static_cast<TTransfer*>(AUser);
    // Polled first, so a Disconnect called from OnPoll takes effect at this same step.
    if (t->Client.OnPoll) {
      if (!t->Guard([&] { t->Client.OnPoll(); })) return 1;
    }
    if (t->Client.FDisconnect) {
      t->Failure = "Connection Closed Gracefully.";
      return 1;
    }
    // OnWork fires only after work has begun and only when the count changed since the last
    // report.
    if (t->Begun && t->Received != t->LastReported && t->Client.OnWork) {
      t->LastReported = t->Received;
      if (!t->Guard([&] { t->Client.OnWork(t->Received); })) return 1;
      t->Touch();
      // Checked again because OnWork itself may call Disconnect.
      if (t->Client.FDisconnect) {
        t->Failure = "Connection Closed Gracefully.";
        return 1;
      }
    }
    // For example, with StallMs 30000 and the last byte 31000 ms of server time ago, the transfer
    // fails.
    if (t->ServerMs() - t->LastActivityMs > t->StallMs) {
      t->Failure = "Read timed out.";
      return 1;
    }
    return t->WithinBounds() ? 0 : 1;
  }
};

namespace {
struct TCurlDeleter {
  void operator()(CURL* C) const { curl_easy_cleanup(C); }
};
struct TSlistDeleter {
  void operator()(curl_slist* L) const { curl_slist_free_all(L); }
};
}  // namespace

bool THttpClient::Get(const std::string& AURL, const TSink& ASink) {
  HttpGlobalInit();
  // Reset per call so that a Disconnect or error from an earlier transfer does not carry over.
  FDisconnect = false;
  LastError.clear();
  ResponseCode = 0;
  std::unique_ptr<CURL, TCurlDeleter> curl(curl_easy_init());
  if (!curl) {
    LastError = "The HTTP client could not be created.";
    return false;
  }
  TTransfer t{*this, ASink};
  t.Curl = curl.get();
  t.StallMs = ReadTimeout > 0 ? ReadTimeout : DefaultReadTimeout;

  std::unique_ptr<curl_slist, TSlistDeleter> headers;
  // The list stays owned by headers across each append and is freed when Get returns, after
  // curl_easy_perform has used it.
  for (const std::string& h : {"Accept: " + Accept, "Content-Type: " + ContentType})
    headers.reset(curl_slist_append(headers.release(), h.c_str()));

  CURL* c = curl.get();
  curl_easy_setopt(c, CURLOPT_URL, AURL.c_str());
  curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(c, CURLOPT_USERAGENT, UserAgent.c_str());
  curl_easy_setopt(c, CURLOPT_HTTPHEADER, headers.get());
  // An empty file name turns on libcurl's cookie engine without reading any file.
  curl_easy_setopt(c, CURLOPT_COOKIEFILE, "");
  curl_easy_setopt(c, CURLOPT_PROXY, "");  // no proxy, not even from the environment
  curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 0L);
  // Keeps libcurl from using signals for its time-outs.
  curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
  long connectMs = ConnectTimeout > 0 ? ConnectTimeout : 10000;
  // The connect time-out defaults to 10000 ms and is cut to the deadline; for example,
  // TotalTimeout 4000 gives 4000.
  if (TotalTimeout > 0 && TotalTimeout < connectMs) connectMs = TotalTimeout;
  curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT_MS, connectMs);
  // With no handler of ours in the way, libcurl's own clock backs the deadline up as well.
  if (TotalTimeout > 0 && !OnWorkBegin && !OnWork && !OnWorkEnd && !OnPoll)
    curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, static_cast<long>(TotalTimeout));
  curl_easy_setopt(c, CURLOPT_HEADERFUNCTION, &TTransfer::OnHeader);
  curl_easy_setopt(c, CURLOPT_HEADERDATA, &t);
  curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, &TTransfer::OnData);
  curl_easy_setopt(c, CURLOPT_WRITEDATA, &t);
  // Progress must be on, or OnProgress never runs, and with it the stall timer, Disconnect and the
  // bounds.
  curl_easy_setopt(c, CURLOPT_NOPROGRESS, 0L);
  curl_easy_setopt(c, CURLOPT_XFERINFOFUNCTION, &TTransfer::OnProgress);
  curl_easy_setopt(c, CURLOPT_XFERINFODATA, &t);

  const CURLcode rc = curl_easy_perform(c);
  ResponseCode = t.Status();
  bool ok = rc == CURLE_OK;
  // Checked here as well, since an answer without a body never reaches OnData.
  if (ok && (ResponseCode < 200 || ResponseCode > 299)) {
    ok = false;
    t.Failure = t.StatusLine.empty() ? "HTTP error " + std::to_string(ResponseCode) : t.StatusLine;
  }
  if (ok && !t.Error) ok = t.BeginWork();  // an empty body still begins and ends its work
  // Reports the final count when the last progress step did not see it, for example when the body
  // ended between steps.
  if (t.Begun && !t.Error && t.Received != t.LastReported && OnWork) {
    t.LastReported = t.Received;
    t.Guard([&] { OnWork(t.Received); });
  }
  // libcurl's own clock may be first at the deadline; it is the same deadline.
  if (rc == CURLE_OPERATION_TIMEDOUT && t.Failure.empty() && TotalTimeout > 0 && t.ServerMs() >= TotalTimeout * 9 / 10)
    t.Failure = "The transfer took too long.";
  // LastError is set only while still empty; the callbacks' own reason takes precedence over
  // libcurl's text.
  if (!ok && LastError.empty()) LastError = !t.Failure.empty() ? t.Failure : curl_easy_strerror(rc);
  // OnWorkEnd follows a begun transfer even when it failed, but not after a handler threw.
  if (t.Begun && OnWorkEnd && !t.Error) t.Guard([&] { OnWorkEnd(); });
  if (t.Error) std::rethrow_exception(t.Error);
  return ok;
}

}  // namespace Platform
