#include "engine/Conversions.h"

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cmath>
#include <langinfo.h>
#include <limits>
#include <locale.h>

#include "engine/Format.h"

namespace {

// 0 until captured.
std::atomic<char> GDecimalSeparator{0};

char CaptureDecimalSeparator()
{
    char sep = '.';
    if (locale_t loc = newlocale(LC_NUMERIC_MASK, "", static_cast<locale_t>(nullptr))) {
        const char* radix = nl_langinfo_l(RADIXCHAR, loc);
        // A multi-byte separator cannot be one character; keep ".".
        if (radix && radix[0] && !radix[1])
            sep = radix[0];
        freelocale(loc);
    }
    return sep;
}

[[noreturn]] void RaiseFloat(std::string_view AText)
{
    throw EConvertError(Format("'%s' is not a valid floating point value", AText));
}

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

}  // namespace

char DecimalSeparator()
{
    char sep = GDecimalSeparator.load();
    if (!sep) {
        sep = CaptureDecimalSeparator();
        char expected = 0;
        if (!GDecimalSeparator.compare_exchange_strong(expected, sep))
            sep = expected;
    }
    return sep;
}

void SetDecimalSeparator(char ASeparator) { GDecimalSeparator.store(ASeparator ? ASeparator : '.'); }

bool TryStrToFloat(std::string_view AText, double& AValue)
{
    const char sep = DecimalSeparator();
    size_t b = 0, e = AText.size();
    while (b < e && AText[b] == ' ')
        ++b;
    while (e > b && AText[e - 1] == ' ')
        --e;
    // Rewrite into the C form, checking the shape as we go: sign, digits, separator, digits,
    // exponent. Anything else (a "." under a "," locale, "inf", "nan", hex) is refused.
    std::string text;
    size_t i = b;
    if (i < e && (AText[i] == '+' || AText[i] == '-')) {
        if (AText[i] == '-')
            text += '-';
        ++i;
    }
    size_t mantissaDigits = 0;
    while (i < e && IsDigit(AText[i])) {
        text += AText[i++];
        ++mantissaDigits;
    }
    if (i < e && AText[i] == sep) {
        text += '.';
        ++i;
        while (i < e && IsDigit(AText[i])) {
            text += AText[i++];
            ++mantissaDigits;
        }
    }
    if (mantissaDigits == 0)
        return false;
    if (i < e && (AText[i] == 'e' || AText[i] == 'E')) {
        text += 'e';
        ++i;
        if (i < e && (AText[i] == '+' || AText[i] == '-'))
            text += AText[i++];
        size_t expDigits = 0;
        while (i < e && IsDigit(AText[i])) {
            text += AText[i++];
            ++expDigits;
        }
        if (expDigits == 0)
            return false;
    }
    if (i != e)
        return false;
    // The text is already in the C form, so the C locale reads it whatever the process locale is.
    static const locale_t cLocale = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(nullptr));
    char* end = nullptr;
    errno = 0;
    const double v = strtod_l(text.c_str(), &end, cLocale);
    if (end != text.c_str() + text.size())
        return false;
    // Too large is no valid value; too small reads as the nearest (0 or a denormal).
    if (errno == ERANGE && std::isinf(v))
        return false;
    AValue = v;
    return true;
}

double StrToFloat(std::string_view AText)
{
    double v = 0;
    if (!TryStrToFloat(AText, v))
        RaiseFloat(AText);
    return v;
}

float ToSingle(double AValue)
{
    if (std::isnan(AValue))
        return std::numeric_limits<float>::quiet_NaN();
    if (AValue > std::numeric_limits<float>::max())
        return std::numeric_limits<float>::infinity();
    if (AValue < -std::numeric_limits<float>::max())
        return -std::numeric_limits<float>::infinity();
    return static_cast<float>(AValue);
}

float StrToSingle(std::string_view AText) { return ToSingle(StrToFloat(AText)); }

namespace {

template <typename T>
T SaturatingTrunc(double AValue)
{
    // Both ends are powers of two, so they are exact as doubles; everything strictly between
    // them truncates to a value of T.
    constexpr double low = static_cast<double>(std::numeric_limits<T>::min());
    constexpr double high = -low;
    if (std::isnan(AValue))
        return 0;
    if (AValue >= high)
        return std::numeric_limits<T>::max();
    if (AValue <= low)
        return std::numeric_limits<T>::min();
    return static_cast<T>(AValue);
}

}  // namespace

int32_t TruncToInt32(double AValue) { return SaturatingTrunc<int32_t>(AValue); }
int64_t TruncToInt64(double AValue) { return SaturatingTrunc<int64_t>(AValue); }

int64_t SaturatingAdd(int64_t A, int64_t B)
{
    int64_t sum = 0;
    if (__builtin_add_overflow(A, B, &sum))
        return B > 0 ? std::numeric_limits<int64_t>::max() : std::numeric_limits<int64_t>::min();
    return sum;
}

int64_t SaturatingSub(int64_t A, int64_t B)
{
    int64_t difference = 0;
    if (__builtin_sub_overflow(A, B, &difference))
        return B < 0 ? std::numeric_limits<int64_t>::max() : std::numeric_limits<int64_t>::min();
    return difference;
}

std::string TrimControl(std::string_view AText)
{
    size_t b = 0, e = AText.size();
    while (b < e && static_cast<unsigned char>(AText[b]) <= 32)
        ++b;
    while (e > b && static_cast<unsigned char>(AText[e - 1]) <= 32)
        --e;
    return std::string(AText.substr(b, e - b));
}
