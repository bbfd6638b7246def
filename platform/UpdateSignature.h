// Origin and integrity of an update: the Ed25519 signature of "Update.ini" ("Update.ini.sig",
// 64 bytes) against the trusted key "Update.pub" (hex), and SHA-256 of the listed files.
#pragma once

#include <cstdint>
#include <string>

namespace Platform {

constexpr const char* UpdateListName = "Update.ini";
constexpr const char* UpdateSignatureName = "Update.ini.sig";
constexpr const char* UpdatePublicKeyName = "Update.pub";

// Parses a hex key of exactly the expected byte count (blanks around it allowed).
bool ParseHexKey(const std::string& AText, size_t ABytes, std::string& AKey);
std::string ToHex(const std::string& ABytes);

// Checks the detached signature of AList. On failure AError holds the reason in the
// programs' own words.
bool VerifyUpdateList(const std::string& AList, const std::string& ASignature,
                      const std::string& APublicKeyText, std::string& AError);
// The same with the three files of a program folder (ending in "/").
bool VerifyUpdateListInFolder(const std::string& AProgramFolder, std::string& AError);

std::string Sha256Hex(const std::string& AData);

// Streaming SHA-256 for downloads.
class TSha256 {
public:
  TSha256();
  void Update(const char* AData, size_t ASize);
  std::string FinalHex();

private:
  alignas(64) unsigned char FState[128];
};

}  // namespace Platform
