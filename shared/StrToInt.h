// Text to whole number, the one reading that every number field and option value of both
// programs and of the engine gets: optional leading blanks (spaces only), an optional sign, then
// decimal digits, or hexadecimal digits after "$", "x", "X", "0x" or "0X"; nothing may follow,
// and the number must fit the width. A hexadecimal text may spell the full bit pattern of the
// width, which reads as the signed value of that pattern ("$FFFFFFFF" is -1 in 32 bits).
// Qt-free and below the engine, so that the engine and the windows read a text alike.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string_view>

// A value that is no valid number. Deliberately not an FFMpegException: callers that catch
// every exception report its text the same way.
class EConvertError : public std::runtime_error {
public:
  using std::runtime_error::runtime_error;
};

// False, and AValue untouched, when the text is no such number or does not fit.
bool TryStrToInt(std::string_view AText, int32_t& AValue);
bool TryStrToInt64(std::string_view AText, int64_t& AValue);

// Raise EConvertError "'%s' is not a valid integer value" when the text is no such number.
int32_t StrToInt(std::string_view AText);
int64_t StrToInt64(std::string_view AText);

// ADefault when the text is no such number.
int32_t StrToIntDef(std::string_view AText, int32_t ADefault);
