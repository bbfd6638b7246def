// A program folder, an update server on 127.0.0.1 and a maker's key of the test's own, for the
// updater's window tests.
#pragma once

#include "platform/MessageBox.h"
#include "platform/UpdateSignature.h"
#include "tests/platform/TestHttpServer.h"
#include "tests/platform/TestSupport.h"

#include <QString>
#include <gtest/gtest.h>
#include <map>
#include <mutex>
#include <sodium.h>

namespace TestSupport {

// One file of a published list, used both to write its list lines and to serve its content.
struct TListedFile {
  std::string Key;
  std::string Name;     // as listed, relative to the program folder
  std::string Content;  // what the list's hash and size describe
  // Written with to_string, so 644 appears as the digits "644", which the list parser reads as the
  // octal mode 0644.
  int Mode = 644;
};

class TKeyPair {
public:
  TKeyPair() : FPublic(crypto_sign_PUBLICKEYBYTES, '\0'), FSecret(crypto_sign_SECRETKEYBYTES, '\0') {
    // The constructor aborts because it has no way to report a failed sodium_init to the test.
    if (sodium_init() < 0) std::abort();
    crypto_sign_keypair(reinterpret_cast<unsigned char*>(FPublic.data()), reinterpret_cast<unsigned char*>(FSecret.data()));
  }
  // Hex text with a trailing newline, the form written to the program's public key file.
  std::string PublicHex() const { return Platform::ToHex(FPublic) + "\n"; }
  std::string Sign(const std::string& AData) const {
    std::string sig(crypto_sign_BYTES, '\0');
    crypto_sign_detached(reinterpret_cast<unsigned char*>(sig.data()), nullptr,
                         reinterpret_cast<const unsigned char*>(AData.data()), AData.size(),
                         reinterpret_cast<const unsigned char*>(FSecret.data()));
    return sig;
  }

private:
  std::string FPublic, FSecret;
};

class UpdaterFixture : public ::testing::Test {
public:
  // The path the server answers under; Serve strips it to get the file's name.
  static constexpr const char* FolderPath = "/products/multimedia/orvelle-video-converter/update/";

  void SetUp() override {
    IsolateHome();
    std::error_code ec;
    fs::remove_all(SettingsFile(), ec);
    // The stored version 2010.1.2 is below the list's default 2010.1.3, so a default Publish
    // counts as an update.
    WriteFile(SettingsFile(), "[General]\nVersion=2010.1.2\nUpdateServer=" + Http.Base() + "\n");
    WriteFile(Program.Path() / Platform::UpdatePublicKeyName, Maker.PublicHex());
    Http.Server.Get(R"(/products/multimedia/orvelle-video-converter/update/(.+))",
                    [this](const httplib::Request& q, httplib::Response& r) { Serve(q, r); });
    // Every box is recorded and answered by Answer, or No when none is set; the previous hook is
    // kept for TearDown to restore.
    FPreviousHook = Platform::SetMessageBoxHook([this](const Platform::TMessageBoxCall& c) {
      Boxes.push_back(c);
      return Answer ? Answer(c) : Platform::mrNo;
    });
  }
  void TearDown() override {
    Platform::SetMessageBoxHook(FPreviousHook);
    std::error_code ec;
    fs::remove_all(SettingsFile(), ec);
  }

  std::string FolderURL() const { return Http.Base() + FolderPath; }

  // The list's text: section Version, section HTTP with one value per file, section SHA256.
  std::string ListText(const std::vector<TListedFile>& AFiles, const std::string& AVer = "2010.1.3") const {
    std::string text = "[Version]\r\nVer=" + AVer + "\r\n[HTTP]\r\n";
    // A name already starting with "http" is written as a full address unchanged; any other name
    // gets FolderURL in front.
    for (const TListedFile& f : AFiles) text += f.Key + "=" + (f.Name.rfind("http", 0) == 0 ? f.Name : FolderURL() + f.Name) + "\r\n";
    text += "[SHA256]\r\n";
    for (const TListedFile& f : AFiles)
      text += f.Key + "=" + Platform::Sha256Hex(f.Content) + " " + std::to_string(f.Content.size()) + " " +
              std::to_string(f.Mode) + "\r\n";
    return text;
  }

  // Writes a signed list into the program folder and serves each file's content.
  void Publish(const std::vector<TListedFile>& AFiles, const std::string& AVer = "2010.1.3") {
    const std::string text = ListText(AFiles, AVer);
    WriteFile(Program.Path() / Platform::UpdateListName, text);
    WriteFile(Program.Path() / Platform::UpdateSignatureName, Maker.Sign(text));
    // The server thread reads these maps in Serve, so writes here take the same mutex.
    std::lock_guard<std::mutex> lock(FMutex);
    for (const TListedFile& f : AFiles) FServed[f.Name] = f.Content;
  }

  void ServeAs(const std::string& AName, std::function<void(httplib::Response&)> AHandler) {
    std::lock_guard<std::mutex> lock(FMutex);
    FSpecial[AName] = std::move(AHandler);
  }

  fs::path InProgram(const std::string& AName) const { return Program.Path() / AName; }

  std::string StoredVersion() const {
    const std::string text = ReadFile(SettingsFile());
    const size_t at = text.find("Version=");
    // Takes the text between "Version=" and the next newline: "[General]\nVersion=2010.1.2\n"
    // gives "2010.1.2"; no match gives an empty string.
    return at == std::string::npos ? std::string() : text.substr(at + 8, text.find('\n', at) - at - 8);
  }

  // No temporary download is left anywhere in the program folder.
  bool NoTemporaryFiles() const {
    for (const auto& e : fs::recursive_directory_iterator(Program.Path()))
      if (e.path().filename().string().rfind(".vlUpdate-", 0) == 0) return false;
    return true;
  }

  std::vector<QString> BoxTexts() const {
    std::vector<QString> texts;
    for (const auto& b : Boxes) texts.push_back(b.Text);
    return texts;
  }

  TTempDir Program;
  TTestHttpServer Http;
  TKeyPair Maker;
  std::vector<Platform::TMessageBoxCall> Boxes;
  std::function<int(const Platform::TMessageBoxCall&)> Answer;
  // Atomic because Serve increments it on the server's thread while the test reads it.
  std::atomic<int> Requests{0};

private:
  // Runs on the server thread. A handler set with ServeAs wins over published content, and a name
  // neither knows gets 404.
  void Serve(const httplib::Request& q, httplib::Response& r) {
    ++Requests;
    const std::string name = q.path.substr(std::string(FolderPath).size());
    std::function<void(httplib::Response&)> special;
    std::string content;
    bool found = false;
    {
      // Copies what it needs under the lock, then answers outside it, so a slow special handler
      // does not block Publish or ServeAs.
      std::lock_guard<std::mutex> lock(FMutex);
      if (auto s = FSpecial.find(name); s != FSpecial.end()) special = s->second;
      if (auto f = FServed.find(name); f != FServed.end()) content = f->second, found = true;
    }
    if (special) return special(r);
    if (!found) {
      r.status = 404;
      return;
    }
    r.set_content(content, "application/octet-stream");
  }

  std::mutex FMutex;
  std::map<std::string, std::string> FServed;
  std::map<std::string, std::function<void(httplib::Response&)>> FSpecial;
  Platform::TMessageBoxHook FPreviousHook;
};

}  // namespace TestSupport
