// Text to number as the option values are read: the integer forms (shared/StrToInt.h, the one
// integer reading of the whole system), decimals with the user's decimal separator, and the
// conversion error with its texts.
#pragma once

#include "shared/StrToInt.h"

#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>

// Decimal digits with the user's decimal separator and an optional exponent, blanks around
// allowed. Raises EConvertError "'%s' is not a valid floating point value".
double StrToFloat(std::string_view AText);
// As StrToFloat, narrowed to 32 bits (values beyond the float range become infinite).
float StrToSingle(std::string_view AText);
// The same forms without raising: false when the text is no decimal number.
bool TryStrToFloat(std::string_view AText, double& AValue);

// The decimal separator of the user's regional settings. Captured from the user's locale
// (LC_NUMERIC / LC_ALL / LANG) the first time it is needed, without changing the process
// locale; a program that knows better (the windows' locale) sets it at start-up.
char DecimalSeparator();
void SetDecimalSeparator(char ASeparator);

// Delphi's Trim: leading and trailing characters of code 32 or below (compared unsigned, so
// UTF-8 bytes stay).
std::string TrimControl(std::string_view AText);

// A float narrowed the way an assignment to a 32-bit float field would: out of range gives
// an infinity instead of undefined behaviour.
float ToSingle(double AValue);

// A float handed to an integer field: truncated toward zero, a value beyond the field's range
// gives the nearest end of it, NaN gives 0 (a plain cast of any of these is undefined).
int32_t TruncToInt32(double AValue);
int64_t TruncToInt64(double AValue);

// 64-bit sums and differences that stop at the ends of the range instead of wrapping.
int64_t SaturatingAdd(int64_t A, int64_t B);
int64_t SaturatingSub(int64_t A, int64_t B);
