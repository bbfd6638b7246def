/*
 * Orders versions by splitting them at dots into parts. CompareParts decides each pair of parts in
 * turn, and when all shared parts are equal, the version with fewer parts is the smaller.
 */
#include "shared/VersionCompare.h"

#include <string_view>
#include <vector>

namespace {

bool IsNumberPart(std::string_view APart) {
  if (APart.empty()) return false;
  for (char c : APart)
    if (c < '0' || c > '9') return false;
  return true;
}

int Sign(int AValue) { return (AValue > 0) - (AValue < 0); }

int CompareParts(std::string_view AA, std::string_view AB) {
  const bool numberA = IsNumberPart(AA), numberB = IsNumberPart(AB);
  // A number part sorts below any text part, the empty part included, so "1.2" is below "1.a".
  if (numberA != numberB) return numberA ? -1 : 1;
  if (numberA) {
    // Any length of digits: without leading zeros, the longer number is the larger.
    while (AA.size() > 1 && AA.front() == '0') AA.remove_prefix(1);
    while (AB.size() > 1 && AB.front() == '0') AB.remove_prefix(1);
    if (AA.size() != AB.size()) return AA.size() < AB.size() ? -1 : 1;
  }
  // char_traits<char> compares as unsigned bytes.
  return Sign(AA.compare(AB));
}

std::vector<std::string_view> VersionParts(std::string_view AVersion) {
  std::vector<std::string_view> parts;
  // "" has no parts, while "1." has {"1", ""}.
  if (AVersion.empty()) return parts;
  for (size_t at = 0;;) {
    const size_t dot = AVersion.find('.', at);
    parts.push_back(AVersion.substr(at, dot == std::string_view::npos ? std::string_view::npos : dot - at));
    if (dot == std::string_view::npos) break;
    at = dot + 1;
  }
  return parts;
}

}  // namespace

int CompareVersions(const std::string& AA, const std::string& AB) {
  const std::vector<std::string_view> a = VersionParts(AA), b = VersionParts(AB);
  for (size_t i = 0; i < a.size() && i < b.size(); ++i)
    if (const int c = CompareParts(a[i], b[i]); c != 0) return c;
  return a.size() == b.size() ? 0 : (a.size() < b.size() ? -1 : 1);
}

bool IsNewerVersion(const std::string& ARelease, const std::string& AInstalled) {
  return CompareVersions(ARelease, AInstalled) > 0;
}
