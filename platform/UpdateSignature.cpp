/*
 * Wraps libsodium for the update check: hex keys, the Ed25519 detached signature of the update
 * list, and SHA-256. VerifyUpdateListInFolder reads the list, the key and the signature through
 * ReadSmallFile, then hands them to VerifyUpdateList. VerifyUpdateList stops at the first failure,
 * in this order: the library cannot start, the key does not parse, the signature is empty, the
 * signature does not verify. TSha256 keeps libsodium's hash state in its own aligned byte array.
 * Its calls must come in order: construction, any number of Update calls, then one FinalHex.
 */
#include "platform/UpdateSignature.h"

#include "platform/RegularFile.h"

#include <sodium.h>

namespace Platform {

// TSha256 keeps the hash state in its 128-byte FState, so the library's state type must fit in it.
static_assert(sizeof(crypto_hash_sha256_state) <= 128);

namespace {

bool SodiumReady() {
  // sodium_init runs once, on the first call; every later call returns the cached result.
  static const bool ready = sodium_init() >= 0;
  return ready;
}

crypto_hash_sha256_state* AsState(unsigned char* AStorage) {
  return reinterpret_cast<crypto_hash_sha256_state*>(AStorage);
}

}  // namespace

bool ParseHexKey(const std::string& AText, size_t ABytes, std::string& AKey) {
  // Bytes up to and including the space are trimmed at both ends: blanks, tabs, line ends and
  // other control characters.
  size_t b = 0, e = AText.size();
  while (b < e && static_cast<unsigned char>(AText[b]) <= ' ') ++b;
  while (e > b && static_cast<unsigned char>(AText[e - 1]) <= ' ') --e;
  // Exactly two hex digits per byte: a 32-byte key needs 64 characters. No characters are ignored
  // inside, so any non-hex character fails, and AKey is left unchanged.
  if (e - b != ABytes * 2) return false;
  std::string key(ABytes, '\0');
  size_t written = 0;
  if (sodium_hex2bin(reinterpret_cast<unsigned char*>(key.data()), ABytes, AText.data() + b, e - b, nullptr,
                     &written, nullptr) != 0 ||
      written != ABytes)
    return false;
  AKey = std::move(key);
  return true;
}

std::string ToHex(const std::string& ABytes) {
  // sodium_bin2hex writes a terminating zero, so one extra byte is allocated and then dropped.
  std::string hex(ABytes.size() * 2 + 1, '\0');
  sodium_bin2hex(hex.data(), hex.size(), reinterpret_cast<const unsigned char*>(ABytes.data()), ABytes.size());
  hex.pop_back();
  return hex;
}

bool VerifyUpdateList(const std::string& AList, const std::string& ASignature,
                      const std::string& APublicKeyText, std::string& AError) {
  if (!SodiumReady()) {
    AError = "The update check could not be initialised.";
    return false;
  }
  std::string key;
  if (!ParseHexKey(APublicKeyText, crypto_sign_PUBLICKEYBYTES, key)) {
    AError = "The update key is damaged.";
    return false;
  }
  // An empty signature file counts as unsigned, the same as a missing one.
  if (ASignature.empty()) {
    AError = "The update list is not signed.";
    return false;
  }
  // A signature of the wrong length is a bad signature, not a missing one.
  if (ASignature.size() != crypto_sign_BYTES ||
      crypto_sign_verify_detached(reinterpret_cast<const unsigned char*>(ASignature.data()),
                                  reinterpret_cast<const unsigned char*>(AList.data()), AList.size(),
                                  reinterpret_cast<const unsigned char*>(key.data())) != 0) {
    AError = "The update list's signature is not valid.";
    return false;
  }
  AError.clear();
  return true;
}

bool VerifyUpdateListInFolder(const std::string& AProgramFolder, std::string& AError) {
  std::string list, sig, key;
  // Read in the order list, key, signature; the first file that cannot be read decides the
  // message.
  if (!ReadSmallFile(AProgramFolder + UpdateListName, list)) {
    AError = "The update list is missing.";
    return false;
  }
  if (!ReadSmallFile(AProgramFolder + UpdatePublicKeyName, key)) {
    AError = "The update key is missing.";
    return false;
  }
  if (!ReadSmallFile(AProgramFolder + UpdateSignatureName, sig)) {
    AError = "The update list is not signed.";
    return false;
  }
  return VerifyUpdateList(list, sig, key, AError);
}

std::string Sha256Hex(const std::string& AData) {
  TSha256 h;
  h.Update(AData.data(), AData.size());
  return h.FinalHex();
}

TSha256::TSha256() {
  // Makes sure libsodium is set up before the first hash.
  SodiumReady();
  crypto_hash_sha256_init(AsState(FState));
}

void TSha256::Update(const char* AData, size_t ASize) {
  crypto_hash_sha256_update(AsState(FState), reinterpret_cast<const unsigned char*>(AData), ASize);
}

std::string TSha256::FinalHex() {
  // The 32-byte digest becomes 64 lower-case hex characters.
  unsigned char digest[crypto_hash_sha256_BYTES];
  crypto_hash_sha256_final(AsState(FState), digest);
  return ToHex(std::string(reinterpret_cast<char*>(digest), sizeof digest));
}

}  // namespace Platform
