// sign-update: the maker's tool for update folders.
//   sign-update keygen <secret key file> <public key file>   new Ed25519 key pair (hex files)
//   sign-update hash <file> [644|755]                         the SHA256 line of one file
//   sign-update sign <secret key file> <Update.ini>           writes <Update.ini>.sig
// The secret key never belongs in the repository; keep it on the signing machine only.
#include <sodium.h>

#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Reads the whole file in binary mode, so bytes are hashed and signed exactly as stored. Returns
// false only when the file cannot be opened or the stream reports a hard read error.
bool ReadFile(const std::string& APath, std::string& AData) {
  std::ifstream in(APath, std::ios::binary);
  if (!in) return false;
  std::ostringstream s;
  s << in.rdbuf();
  AData = s.str();
  return !in.bad();
}

// Uses POSIX open so that a newly created file gets AMode (less the umask) at creation, and
// O_TRUNC replaces any older content. Succeeds only when one write call took every byte and close
// also succeeded.
bool WriteFile(const std::string& APath, const std::string& AData, mode_t AMode) {
  const int fd = ::open(APath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, AMode);
  if (fd < 0) return false;
  const bool ok = ::write(fd, AData.data(), AData.size()) == static_cast<ssize_t>(AData.size());
  return ::close(fd) == 0 && ok;
}

std::string Hex(const unsigned char* AData, size_t ASize) {
  // sodium_bin2hex also writes a terminating NUL, so the buffer is one longer than the text and
  // pop_back drops that NUL. For example, 32 bytes give 64 hex characters.
  std::string hex(ASize * 2 + 1, '\0');
  sodium_bin2hex(hex.data(), hex.size(), AData, ASize);
  hex.pop_back();
  return hex;
}

bool FromHex(std::string AText, unsigned char* AOut, size_t ASize) {
  while (!AText.empty() && static_cast<unsigned char>(AText.back()) <= ' ') AText.pop_back();
  size_t n = 0;
  return AText.size() == ASize * 2 &&
         sodium_hex2bin(AOut, ASize, AText.data(), AText.size(), nullptr, &n, nullptr) == 0 && n == ASize;
}

int Keygen(const std::string& ASecret, const std::string& APublic) {
  unsigned char pk[crypto_sign_PUBLICKEYBYTES], sk[crypto_sign_SECRETKEYBYTES];
  crypto_sign_keypair(pk, sk);
  struct stat st {};
  // An existing secret key file stops keygen, so rerunning it cannot replace a key that is already
  // in use.
  if (::stat(ASecret.c_str(), &st) == 0) {
    std::cerr << ASecret << " exists; not overwritten\n";
    return 1;
  }
  // The secret key is written with mode 0600 so that only its owner can read it. Because of &&,
  // the public key file is written only after the secret one succeeded.
  const bool ok = WriteFile(ASecret, Hex(sk, sizeof sk) + "\n", 0600) && WriteFile(APublic, Hex(pk, sizeof pk) + "\n", 0644);
  // The secret key bytes are wiped from the stack whether or not the writes worked.
  sodium_memzero(sk, sizeof sk);
  if (!ok) std::cerr << "cannot write the key files\n";
  return ok ? 0 : 1;
}

int HashLine(const std::string& AFile, const std::string& AMode) {
  std::string data;
  if (!ReadFile(AFile, data)) {
    std::cerr << "cannot read " << AFile << "\n";
    return 1;
  }
  unsigned char digest[crypto_hash_sha256_BYTES];
  crypto_hash_sha256(digest, reinterpret_cast<const unsigned char*>(data.data()), data.size());
  // Prints the hex SHA-256, the size in bytes and the mode. For example, a 1234-byte file with no
  // mode given prints 64 hex characters, then "1234 644".
  std::cout << Hex(digest, sizeof digest) << " " << data.size() << " " << AMode << "\n";
  return 0;
}

int Sign(const std::string& ASecret, const std::string& AList) {
  std::string keyText, list;
  unsigned char sk[crypto_sign_SECRETKEYBYTES];
  if (!ReadFile(ASecret, keyText) || !FromHex(keyText, sk, sizeof sk)) {
    std::cerr << "cannot read the secret key " << ASecret << "\n";
    return 1;
  }
  // keyText still holds the secret in hex, so it is wiped as soon as it has been decoded into sk.
  sodium_memzero(keyText.data(), keyText.size());
  if (!ReadFile(AList, list)) {
    std::cerr << "cannot read " << AList << "\n";
    return 1;
  }
  unsigned char sig[crypto_sign_BYTES];
  // The signature is detached and covers the exact bytes of the list file, so the .sig file holds
  // only the crypto_sign_BYTES signature bytes.
  crypto_sign_detached(sig, nullptr, reinterpret_cast<const unsigned char*>(list.data()), list.size(), sk);
  sodium_memzero(sk, sizeof sk);
  if (!WriteFile(AList + ".sig", std::string(reinterpret_cast<char*>(sig), sizeof sig), 0644)) {
    std::cerr << "cannot write " << AList << ".sig\n";
    return 1;
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  // sodium_init must succeed before any other libsodium call; a negative result ends the program
  // with status 1.
  if (sodium_init() < 0) return 1;
  const std::string cmd = argc > 1 ? argv[1] : "";
  if (cmd == "keygen" && argc == 4) return Keygen(argv[2], argv[3]);
  if (cmd == "hash" && (argc == 3 || argc == 4)) {
    const std::string mode = argc == 4 ? argv[3] : "644";
    // Exit status 2 marks wrong usage, as the usage message does, while 1 marks an operation that
    // failed.
    if (mode != "644" && mode != "755") return std::cerr << "mode must be 644 or 755\n", 2;
    return HashLine(argv[2], mode);
  }
  if (cmd == "sign" && argc == 4) return Sign(argv[2], argv[3]);
  // Any other command or argument count ends here, with the usage text.
  std::cerr << "usage: sign-update keygen <secret key file> <public key file>\n"
               "       sign-update hash <file> [644|755]\n"
               "       sign-update sign <secret key file> <Update.ini>\n";
  return 2;
}
