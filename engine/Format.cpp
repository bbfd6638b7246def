/*
 * Expands a printf-like format against a list of typed arguments. Each conversion is rebuilt as a
 * C spec for the argument's widest C type and printed through snprintf. Arguments are taken in
 * order, one per conversion other than "%%". Surplus arguments are ignored, and a conversion with
 * no argument left prints nothing.
 */
#include "engine/Format.h"

#include <cstdio>

namespace fmtdetail {

namespace {

// Example: flags "-08", length "ll" and conversion 'd' give "%-08lld".
std::string Spec(std::string_view AFlags, const char* ALength, char AConv)
{
    std::string s = "%";
    s.append(AFlags);
    s += ALength;
    s += AConv;
    return s;
}

template <typename T>
std::string Print(const std::string& ASpec, T AValue)
{
    char buf[512];
    // snprintf returns the full length it needed. Up to 511 characters fit in buf; a longer result
    // is printed again into a string of n + 1 bytes, and the terminating NUL is then cut. A
    // negative n gives an empty string.
    const int n = std::snprintf(buf, sizeof buf, ASpec.c_str(), AValue);
    if (n < static_cast<int>(sizeof buf))
        return std::string(buf, n > 0 ? n : 0);
    std::string big(n + 1, '\0');
    std::snprintf(big.data(), big.size(), ASpec.c_str(), AValue);
    big.resize(n);
    return big;
}

}  // namespace

std::string FormatArgs(std::string_view AFormat, const std::vector<TArg>& AArgs)
{
    std::string out;
    size_t next = 0;
    for (size_t i = 0; i < AFormat.size(); ++i) {
        const char c = AFormat[i];
        if (c != '%') {
            out += c;
            continue;
        }
        size_t j = i + 1;
        while (j < AFormat.size() && std::string_view("-+ #0123456789.").find(AFormat[j]) != std::string_view::npos)
            ++j;
        // C length modifiers are accepted and ignored: the argument's own type decides.
        size_t k = j;
        while (k < AFormat.size() && std::string_view("hlLqjzt").find(AFormat[k]) != std::string_view::npos)
            ++k;
        // A '%' with no conversion character after it, such as a trailing "%5", is copied as it
        // stands and ends the output.
        if (k >= AFormat.size()) {
            out.append(AFormat.substr(i));
            break;
        }
        const std::string_view flags = AFormat.substr(i + 1, j - i - 1);
        const char conv = AFormat[k];
        i = k;
        if (conv == '%') {
            out += '%';
            continue;
        }
        if (next >= AArgs.size())
            continue;
        const TArg& a = AArgs[next++];
        switch (conv) {
        case 'd':
        case 'i':
            // A Float argument is truncated toward zero, e.g. 3.7 with "%d" prints 3.
            out += Print(Spec(flags, "ll", 'd'),
                         a.Kind == TArg::UInt ? static_cast<long long>(a.U)
                         : a.Kind == TArg::Float ? static_cast<long long>(a.F) : a.I);
            break;
        case 'u':
        case 'x':
        case 'X':
        case 'o':
            // A negative Int is printed as its 64-bit unsigned value, e.g. -1 with "%x" gives
            // ffffffffffffffff.
            out += Print(Spec(flags, "ll", conv), a.Kind == TArg::Int ? static_cast<unsigned long long>(a.I) : a.U);
            break;
        case 'c':
            out += static_cast<char>(a.Kind == TArg::UInt ? a.U : a.I);
            break;
        case 'f':
        case 'e':
        case 'g':
        case 'E':
        case 'G': {
            const double v = a.Kind == TArg::Float ? a.F : a.Kind == TArg::UInt ? double(a.U) : double(a.I);
            std::string f(flags);
            // Without a precision "%f" becomes "%.2f" and "%8f" becomes "%8.2f", so 1.5 prints as
            // "1.50".
            if (conv == 'f' && f.find('.') == std::string::npos)
                f += ".2";
            out += Print(Spec(f, "", conv), v);
            break;
        }
        case 's':
            // An argument that is not text prints as empty text, still padded to any width.
            out += Print(Spec(flags, "", 's'), a.Kind == TArg::Str ? a.S.c_str() : "");
            break;
        case 'p':
            out += Print(std::string("%p"), a.P);
            break;
        default:
            // An unknown conversion is copied back with its flags, and it still uses up one
            // argument.
            out += '%';
            out.append(flags);
            out += conv;
        }
    }
    return out;
}

}  // namespace fmtdetail
