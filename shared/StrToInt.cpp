#include "shared/StrToInt.h"

#include <charconv>
#include <limits>
#include <string>

namespace {

[[noreturn]] void RaiseInt(std::string_view AText) {
  throw EConvertError("'" + std::string(AText) + "' is not a valid integer value");
}

// The forms shared by both widths. AMaxHex is the largest bit pattern a hexadecimal text may
// give (it is taken as the signed value of that width).
bool ParseInteger(std::string_view AText, int64_t AMin, int64_t AMax, uint64_t AMaxHex, int64_t& AValue) {
  size_t i = 0;
  while (i < AText.size() && AText[i] == ' ') ++i;
  bool negative = false;
  if (i < AText.size() && (AText[i] == '+' || AText[i] == '-')) {
    negative = AText[i] == '-';
    ++i;
  }
  int base = 10;
  if (i < AText.size() && (AText[i] == '$' || AText[i] == 'x' || AText[i] == 'X')) {
    base = 16;
    ++i;
  } else if (i + 1 < AText.size() && AText[i] == '0' && (AText[i + 1] == 'x' || AText[i + 1] == 'X')) {
    base = 16;
    i += 2;
  }
  const std::string_view digits = AText.substr(i);
  if (digits.empty()) return false;
  uint64_t magnitude = 0;
  const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), magnitude, base);
  if (ec != std::errc() || end != digits.data() + digits.size()) return false;
  if (base == 16) {
    if (magnitude > AMaxHex) return false;
    // The digits spell a bit pattern of the width, a sign negates it within the width, and a
    // full-width pattern reads as the signed value of that width ($FFFFFFFF is -1,
    // -$80000000 the smallest value).
    const uint64_t pattern = negative ? (~magnitude + 1) & AMaxHex : magnitude;
    AValue = pattern > static_cast<uint64_t>(AMax) ? static_cast<int64_t>(pattern - AMaxHex - 1)
                                                   : static_cast<int64_t>(pattern);
    return true;
  }
  if (negative) {
    if (magnitude > static_cast<uint64_t>(AMax) + 1) return false;
    AValue = magnitude == static_cast<uint64_t>(AMax) + 1 ? AMin : -static_cast<int64_t>(magnitude);
    return true;
  }
  if (magnitude > static_cast<uint64_t>(AMax)) return false;
  AValue = static_cast<int64_t>(magnitude);
  return true;
}

}  // namespace

bool TryStrToInt(std::string_view AText, int32_t& AValue) {
  int64_t v = 0;
  if (!ParseInteger(AText, std::numeric_limits<int32_t>::min(), std::numeric_limits<int32_t>::max(), 0xFFFFFFFFull,
                    v))
    return false;
  AValue = static_cast<int32_t>(v);
  return true;
}

bool TryStrToInt64(std::string_view AText, int64_t& AValue) {
  return ParseInteger(AText, std::numeric_limits<int64_t>::min(), std::numeric_limits<int64_t>::max(),
                      std::numeric_limits<uint64_t>::max(), AValue);
}

int32_t StrToInt(std::string_view AText) {
  int32_t v = 0;
  if (!TryStrToInt(AText, v)) RaiseInt(AText);
  return v;
}

int64_t StrToInt64(std::string_view AText) {
  int64_t v = 0;
  if (!TryStrToInt64(AText, v)) RaiseInt(AText);
  return v;
}

int32_t StrToIntDef(std::string_view AText, int32_t ADefault) {
  int32_t v = 0;
  return TryStrToInt(AText, v) ? v : ADefault;
}
