// The Qt-free platform layers: INI reader, named lock, HTTP client, update signature.
#include "platform/HttpClient.h"
#include "platform/IniFile.h"
#include "platform/SingleInstance.h"
#include "platform/UpdateSignature.h"
#include "tests/platform/TestDripServer.h"
#include "tests/platform/TestHttpServer.h"
#include "tests/platform/TestSupport.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sodium.h>
#include <stdexcept>
#include <thread>

using namespace TestSupport;
using Platform::THttpClient;
using Platform::TIniFile;

// ---- INI reader ----

TEST(IniFile, SectionsAndKeysIgnoreCaseAndTheFirstEqualsSplits) {
  // The text mixes CRLF endings, a ';' comment line, spaces around key and value, a line with no
  // '=' and a second [VERSION] header, so this one parse feeds every check below.
  const TIniFile ini = TIniFile::FromText(
      "; comment\r\n[version]\r\nVER = 2011.2.1\r\n[Http]\r\nf1=http://h/a=b\r\n F2 = x \r\nnoequals\r\n[VERSION]\r\nOther=1\r\n");
  // Section and key match regardless of case, and the spaces around the '=' and at the line ends
  // are trimmed: "VER = 2011.2.1" reads as "2011.2.1".
  EXPECT_EQ(ini.ReadString("VERSION", "ver", ""), "2011.2.1");
  EXPECT_EQ(ini.ReadString("version", "other", ""), "1");  // a repeated section continues the first
  // Only the first '=' splits key from value, so the '=' inside the address stays part of the
  // value.
  EXPECT_EQ(ini.ReadString("HTTP", "F1", ""), "http://h/a=b");
  EXPECT_EQ(ini.ReadString("none", "x", "dflt"), "dflt");
  // Values come back in file order as trimmed "key=value" texts with the key's case as written,
  // and "noequals" is not among them.
  EXPECT_EQ(ini.ReadSectionValues("http"), (std::vector<std::string>{"f1=http://h/a=b", "F2=x"}));
  EXPECT_TRUE(ini.SectionExists("hTTp"));
  EXPECT_FALSE(ini.SectionExists("SHA256"));
}

TEST(IniFile, AByteOrderMarkBeforeTheFirstSectionIsSkipped) {
  // The three bytes before the first section header are dropped, so the header and its keys read
  // as if the file began at '['.
  const TIniFile ini = TIniFile::FromText("\xEF\xBB\xBF[Version]\r\nVer=2011.2.1\r\n[HTTP]\r\nf1=x\r\n");
  EXPECT_EQ(ini.ReadString("Version", "Ver", ""), "2011.2.1");
  EXPECT_EQ(ini.ReadSectionValues("HTTP"), std::vector<std::string>{"f1=x"});
  // Only at the very start is it a mark; elsewhere the bytes stay part of the text.
  const TIniFile inner = TIniFile::FromText("[A]\r\nk=\xEF\xBB\xBFv\r\n");
  // Inside a value the same three bytes are kept, so the value read back is four bytes long.
  EXPECT_EQ(inner.ReadString("A", "k", ""), "\xEF\xBB\xBFv");
}

TEST(IniFile, AMissingFileReadsAsEmpty) {
  // A file that cannot be opened gives an object with no sections rather than an error, so every
  // read returns its default or an empty list.
  const TIniFile ini = TIniFile::FromFile("/nonexistent/Update.ini");
  EXPECT_EQ(ini.ReadString("Version", "Ver", ""), "");
  EXPECT_TRUE(ini.ReadSectionValues("HTTP").empty());
}

// ---- named lock ----

TEST(NamedMutex, OneHolderAtATimeAndTheLockIsNotInherited) {
  IsolateHome();
  // Both objects live in one process and the second still fails to acquire, so the lock excludes
  // other holders in the same process, not only in other processes.
  Platform::TNamedMutex first("Orvelle Test Lock"), second("Orvelle Test Lock");
  // The name is used as given, spaces included, with ".lock" appended, directly under
  // XDG_RUNTIME_DIR.
  EXPECT_EQ(Platform::TNamedMutex::LockFilePath("Orvelle Test Lock"),
            std::string(std::getenv("XDG_RUNTIME_DIR")) + "/Orvelle Test Lock.lock");
  ASSERT_TRUE(first.TryAcquire());
  EXPECT_FALSE(second.TryAcquire());
  // The lock's descriptor closes when a program is started from here.
  int flags = -1;
  // Finds the lock's descriptor by resolving each /proc/self/fd link and comparing it with the
  // lock path; the error code absorbs links that cannot be read, and flags stays -1 if nothing
  // matches.
  for (const auto& fd : fs::directory_iterator("/proc/self/fd")) {
    std::error_code ec;
    if (fs::read_symlink(fd.path(), ec).string() == Platform::TNamedMutex::LockFilePath("Orvelle Test Lock"))
      flags = ::fcntl(std::stoi(fd.path().filename().string()), F_GETFD);
  }
  ASSERT_NE(flags, -1);
  // FD_CLOEXEC closes the descriptor on exec, so a program started while the lock is held does not
  // keep holding it.
  EXPECT_TRUE(flags & FD_CLOEXEC);
  first.Release();
  EXPECT_TRUE(second.TryAcquire());
}

TEST(NamedMutex, ALaterStartWaitsOnlyForAHolderThatIsClosing) {
  IsolateHome();
  Platform::TNamedMutex running("Orvelle Closing Lock"), later("Orvelle Closing Lock");
  ASSERT_TRUE(running.TryAcquire());
  EXPECT_FALSE(later.TryAcquire());
  // Without the closing mark a later start is told at once that the holder is still running.
  EXPECT_FALSE(later.HolderClosing());  // a running holder: the later start gives up at once

  running.MarkClosing();
  EXPECT_TRUE(later.HolderClosing());
  // Releasing 200 ms later on another thread makes AcquireWithin wait and retry rather than
  // succeed on its first try.
  std::thread closer([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    running.Release();
  });
  EXPECT_TRUE(later.AcquireWithin(20000));  // generous: only a hang fails
  closer.join();
  // The mark of the old holder does not stick to the new one.
  EXPECT_FALSE(Platform::TNamedMutex("Orvelle Closing Lock").HolderClosing());
  Platform::TNamedMutex third("Orvelle Closing Lock");
  // Fails because `later` now holds the lock and the 100 ms budget passes without a release.
  EXPECT_FALSE(third.AcquireWithin(100));
}

// A lock kept in the folder it guards is one for every session that reaches that folder, whatever
// runtime folder each session has.
TEST(NamedMutex, ALockInAFolderIsOneForEverySessionThatReachesIt) {
  IsolateHome();
  TTempDir guarded, otherRun;
  // The replacement leaves only the owner's read, write and search bits, mode 0700.
  fs::permissions(otherRun.Path(), fs::perms::owner_all, fs::perm_options::replace);
  const std::string folder = (guarded.Path() / "settings").string();  // made when missing
  Platform::TNamedMutex first("Orvelle Folder Lock", folder);
  ASSERT_TRUE(first.TryAcquire());
  // With a folder given, the lock file is placed in that folder instead of the runtime folder.
  EXPECT_EQ(first.Path(), folder + "/Orvelle Folder Lock.lock");

  const std::string run = std::getenv("XDG_RUNTIME_DIR");
  ::setenv("XDG_RUNTIME_DIR", otherRun.Path().c_str(), 1);
  Platform::TNamedMutex second("Orvelle Folder Lock", folder), session("Orvelle Folder Lock");
  EXPECT_FALSE(second.TryAcquire());
  EXPECT_TRUE(session.TryAcquire());  // the session's own lock of that name is another one
  ::setenv("XDG_RUNTIME_DIR", run.c_str(), 1);
  first.Release();
  // The folder lock was shared across both runtime folders, so releasing the first holder frees it
  // for the other session's object.
  EXPECT_TRUE(second.TryAcquire());
}

TEST(NamedMutex, AFolderThatTakesNoLockFileLeavesTheSessionsLock) {
  IsolateHome();
  TTempDir guarded;
  const std::string notAFolder = (guarded.Path() / "settings").string();
  // A regular file occupies the path, so no folder can be made there to hold the lock.
  WriteFile(notAFolder, "a file where the folder would be");
  Platform::TNamedMutex first("Orvelle Fallback Lock", notAFolder), second("Orvelle Fallback Lock", notAFolder);
  ASSERT_TRUE(first.TryAcquire());
  // Both objects fall back to the runtime-folder lock of the same name, which is why the second
  // one below is refused.
  EXPECT_EQ(first.Path(), Platform::TNamedMutex::LockFilePath("Orvelle Fallback Lock"));
  EXPECT_FALSE(second.TryAcquire());
  EXPECT_EQ(ReadFile(notAFolder), "a file where the folder would be");
}

// ---- HTTP client ----

namespace {

// The result of one Get: whether it succeeded, the body as received, and the progress events in
// the order they fired.
struct TFetch {
  bool Ok = false;
  std::string Body;
  std::vector<std::string> Events;
};

TFetch Fetch(THttpClient& AClient, const std::string& AURL) {
  TFetch f;
  // Events are logged as "begin N", "work N" and "end", the exact texts the tests compare.
  AClient.OnWorkBegin = [&](int64_t n) { f.Events.push_back("begin " + std::to_string(n)); };
  AClient.OnWork = [&](int64_t c) { f.Events.push_back("work " + std::to_string(c)); };
  AClient.OnWorkEnd = [&] { f.Events.push_back("end"); };
  // The sink appends every chunk and returns true so the transfer continues to the end.
  f.Ok = AClient.Get(AURL, [&](const char* d, size_t n) {
    f.Body.append(d, n);
    return true;
  });
  return f;
}

}  // namespace

// Each test gets a fresh server and a fresh client.
class HttpClientTest : public ::testing::Test {
protected:
  TTestHttpServer Http;
  THttpClient Client;
};

TEST_F(HttpClientTest, SendsTheIndyHeadersAndReportsWork) {
  std::string agent, accept, range;
  Http.Server.Get("/a", [&](const httplib::Request& q, httplib::Response& r) {
    agent = q.get_header_value("User-Agent");
    accept = q.get_header_value("Accept");
    range = q.get_header_value("Range");
    // A body of known length, so the begin event can announce 3000.
    r.set_content(std::string(3000, 'x'), "application/octet-stream");
  });
  const TFetch f = Fetch(Client, Http.Base() + "/a");
  ASSERT_TRUE(f.Ok) << Client.LastError;
  EXPECT_EQ(f.Body, std::string(3000, 'x'));
  EXPECT_EQ(agent, "Mozilla/3.0 (compatible; Indy Library)");
  EXPECT_EQ(accept, "text/html, */*");
  EXPECT_EQ(range, "");
  ASSERT_GE(f.Events.size(), 3u);
  EXPECT_EQ(f.Events.front(), "begin 3000");
  // The next-to-last event is the last work report and it covers all 3000 bytes.
  EXPECT_EQ(f.Events[f.Events.size() - 2], "work 3000");
  EXPECT_EQ(f.Events.back(), "end");
}

TEST_F(HttpClientTest, AnErrorStatusAndARedirectAreFailures) {
  Http.Server.Get("/moved", [](const httplib::Request&, httplib::Response& r) {
    // cpp-httplib's set_redirect sends status 302 unless told otherwise, which the check below
    // relies on.
    r.set_redirect("/elsewhere");
  });
  Http.Server.Get("/elsewhere", [](const httplib::Request&, httplib::Response& r) { r.set_content("other", "text/plain"); });
  TFetch f = Fetch(Client, Http.Base() + "/missing");
  EXPECT_FALSE(f.Ok);
  // On an error status LastError holds the status line, and Ok is false.
  EXPECT_EQ(Client.LastError, "HTTP/1.1 404 Not Found");
  EXPECT_EQ(f.Body.find("other"), std::string::npos);
  f = Fetch(Client, Http.Base() + "/moved");
  // The redirect is not followed: Get fails, the code stays 302 and nothing from "/elsewhere"
  // reaches the body.
  EXPECT_FALSE(f.Ok);
  EXPECT_EQ(Client.ResponseCode, 302);
  EXPECT_EQ(f.Body, "");
}

TEST_F(HttpClientTest, AServerThatStopsSendingEndsByTheStallTimer) {
  Http.Server.Get("/stall", [&](const httplib::Request&, httplib::Response& r) {
    // The provider announces 100000 bytes, sends 4 and then blocks until the server stops, so the
    // connection stays open with no further data.
    r.set_content_provider(100000, "application/octet-stream", [&](size_t offset, size_t, httplib::DataSink& sink) {
      if (offset == 0) sink.write("abcd", 4);
      Http.HoldUntilStopped(20000);
      return false;
    });
  });
  // 300 ms is far below the server's 20000 ms hold, so only the client's read time-out can end the
  // request.
  Client.ReadTimeout = 300;
  const TFetch f = Fetch(Client, Http.Base() + "/stall");
  EXPECT_FALSE(f.Ok);
  EXPECT_EQ(Client.LastError, "Read timed out.");
}

TEST_F(HttpClientTest, ABodyLargerThanAllowedFails) {
  Http.Server.Get("/big", [](const httplib::Request&, httplib::Response& r) { r.set_content(std::string(5000, 'b'), "x/y"); });
  Http.Server.Get("/chunked", [](const httplib::Request&, httplib::Response& r) {
    r.set_chunked_content_provider("x/y", [](size_t offset, httplib::DataSink& sink) {
      if (offset >= 8000) {
        sink.done();
        return true;
      }
      // 1000 bytes a call until the offset reaches 8000, sent chunked with no total length
      // announced.
      const std::string chunk(1000, 'c');
      sink.write(chunk.data(), chunk.size());
      return true;
    });
  });
  // One byte below the 5000-byte body.
  Client.MaxBytes = 4999;
  TFetch f = Fetch(Client, Http.Base() + "/big");
  EXPECT_FALSE(f.Ok);
  EXPECT_TRUE(f.Body.empty());  // the announced length is refused before any byte is taken
  f = Fetch(Client, Http.Base() + "/chunked");  // no length announced: refused at the excess
  EXPECT_FALSE(f.Ok);
  // At most the allowed 4999 bytes ever reach the sink.
  EXPECT_LE(f.Body.size(), 4999u);
  ASSERT_FALSE(f.Events.empty());
  EXPECT_EQ(f.Events.front(), "begin 0");  // an unknown length begins as 0
}

TEST_F(HttpClientTest, DisconnectAndErrorsFromTheWorkEvent) {
  Http.Server.Get("/long", [&](const httplib::Request&, httplib::Response& r) {
    r.set_chunked_content_provider("x/y", [&](size_t offset, httplib::DataSink& sink) {
      const std::string chunk(1000, 'c');
      sink.write(chunk.data(), chunk.size());
      // The body would run past 10 MB, so in practice only the client's disconnect or the server
      // stopping ends it.
      if (offset > 10000000) sink.done();
      return !Http.Stopping;
    });
  });
  // Disconnect called from inside the work event aborts the transfer; Get then returns false with
  // the graceful-close text.
  Client.OnWork = [&](int64_t) { Client.Disconnect(); };
  EXPECT_FALSE(Client.Get(Http.Base() + "/long", [](const char*, size_t) { return true; }));
  EXPECT_EQ(Client.LastError, "Connection Closed Gracefully.");
  Client.OnWork = [](int64_t) { throw std::runtime_error("from the handler"); };
  // An exception thrown from a handler propagates out of Get instead of becoming a false result.
  EXPECT_THROW(Client.Get(Http.Base() + "/long", [](const char*, size_t) { return true; }), std::runtime_error);
}

// A server that drips a header line or a body byte well inside the read time-out: only the whole
// transfer's deadline or the minimum speed ends it.
TEST(HttpClient, ADrippingServerIsEndedByTheDeadlineOrTheMinimumSpeed) {
  using TestSupport::TDripServer;
  struct {
    const char* Name;
    TDripServer::TDrip Drip;
    int TotalTimeout;
    int64_t LowSpeedLimit;
    const char* Failure;
  } cases[] = {
      {"header lines, deadline", TDripServer::TDrip::HeaderLines, 1500, 0, "The transfer took too long."},
      {"body bytes, deadline", TDripServer::TDrip::BodyBytes, 1500, 0, "The transfer took too long."},
      {"body bytes, minimum speed", TDripServer::TDrip::BodyBytes, 0, 1000, "The transfer is too slow."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    TDripServer server(c.Drip, 100);
    THttpClient client;
    // The 5000 ms read time-out is longer than each row's 1500 ms deadline or 1000 ms speed
    // window, so a read time-out does not end these transfers first.
    client.ReadTimeout = 5000;
    client.TotalTimeout = c.TotalTimeout;
    // Each row sets only one of the two limits and leaves the other at 0.
    client.LowSpeedLimit = c.LowSpeedLimit;
    client.LowSpeedTime = 1000;
    int polls = 0;
    client.OnPoll = [&] { ++polls; };  // also keeps libcurl's own clock out of the way
    std::string body;
    EXPECT_FALSE(client.Get(server.Base() + "/Update.ini", [&](const char* d, size_t n) {
      body.append(d, n);
      return true;
    }));
    EXPECT_EQ(client.LastError, c.Failure);
    EXPECT_GT(polls, 0);
    // Far below 1 MB, showing the transfer was ended early rather than completed.
    EXPECT_LT(body.size(), 1000000u);
  }
}

TEST(HttpClient, TimeInsideTheHandlersIsNotTheServersTime) {
  TTestHttpServer http;
  http.Server.Get("/a", [](const httplib::Request&, httplib::Response& r) { r.set_content("abc", "x/y"); });
  THttpClient client;
  client.TotalTimeout = 1000;
  client.ReadTimeout = 1000;
  // A question that the user answers slowly, inside the work event.
  client.OnWorkBegin = [](int64_t) { std::this_thread::sleep_for(std::chrono::milliseconds(1500)); };
  EXPECT_TRUE(client.Get(http.Base() + "/a", [](const char*, size_t) { return true; })) << client.LastError;
}

TEST(HttpClient, NoServerIsAFailureWithAText) {
  THttpClient client;
  int port;
  {
    TTestHttpServer closed;
    // The server is destroyed when the block ends, so the port was just in use and is no longer
    // served by this test.
    port = closed.Port();
  }
  EXPECT_FALSE(client.Get("http://127.0.0.1:" + std::to_string(port) + "/x", [](const char*, size_t) { return true; }));
  EXPECT_FALSE(client.LastError.empty());
}

// ---- update signature ----

namespace {

// A fresh libsodium signing key pair per object; Sign makes a detached signature of
// crypto_sign_BYTES over the given bytes.
struct TKeyPair {
  std::string Public, Secret;
  // The strings are sized first so the key bytes can be written straight into their buffers.
  TKeyPair() : Public(crypto_sign_PUBLICKEYBYTES, '\0'), Secret(crypto_sign_SECRETKEYBYTES, '\0') {
    crypto_sign_keypair(reinterpret_cast<unsigned char*>(Public.data()), reinterpret_cast<unsigned char*>(Secret.data()));
  }
  std::string Sign(const std::string& AData) const {
    std::string sig(crypto_sign_BYTES, '\0');
    crypto_sign_detached(reinterpret_cast<unsigned char*>(sig.data()), nullptr,
                         reinterpret_cast<const unsigned char*>(AData.data()), AData.size(),
                         reinterpret_cast<const unsigned char*>(Secret.data()));
    return sig;
  }
};

}  // namespace

TEST(UpdateSignature, OnlyTheExactBytesSignedByTheTrustedKeyPass) {
  // sodium_init returns 0 or 1 on success and -1 on failure; it must succeed before keys are made.
  ASSERT_GE(sodium_init(), 0);
  const TKeyPair maker, other;
  const std::string list = "[Version]\r\nVer=2011.1.1\r\n";
  // The trusted key is given as hex text with a trailing newline, as a key file would hold it.
  const std::string pub = Platform::ToHex(maker.Public) + "\n";
  std::string error;
  EXPECT_TRUE(Platform::VerifyUpdateList(list, maker.Sign(list), pub, error)) << error;
  // A single extra byte in the list makes the maker's signature fail.
  EXPECT_FALSE(Platform::VerifyUpdateList(list + " ", maker.Sign(list), pub, error));
  EXPECT_EQ(error, "The update list's signature is not valid.");
  EXPECT_FALSE(Platform::VerifyUpdateList(list, other.Sign(list), pub, error));
  // An empty signature is reported as missing, a different message from an invalid one.
  EXPECT_FALSE(Platform::VerifyUpdateList(list, "", pub, error));
  EXPECT_EQ(error, "The update list is not signed.");
  // A signature of the wrong length is there but bad.
  for (const std::string& bad : {maker.Sign(list) + "x", maker.Sign(list).substr(1)}) {
    EXPECT_FALSE(Platform::VerifyUpdateList(list, bad, pub, error));
    EXPECT_EQ(error, "The update list's signature is not valid.") << bad.size();
  }
  // "abcd" is far too short for a key, so the key is reported damaged instead of the signature.
  EXPECT_FALSE(Platform::VerifyUpdateList(list, maker.Sign(list), "abcd", error));
  EXPECT_EQ(error, "The update key is damaged.");
}

TEST(UpdateSignature, Sha256OfKnownTexts) {
  EXPECT_EQ(Platform::Sha256Hex("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  Platform::TSha256 h;
  // Feeding "abc" in two pieces gives the same digest as hashing it in one call.
  h.Update("a", 1);
  h.Update("bc", 2);
  EXPECT_EQ(h.FinalHex(), Platform::Sha256Hex("abc"));
}
