// The engine's own message texts: "%d" takes 32- or 64-bit integers, "%s" text, "%f" without
// a precision prints two decimals, "%%" one "%"; widths, precisions and "%x"/"%u"/"%c" as in C.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

namespace fmtdetail {

// One argument tagged by Kind. FormatArgs reads I, U, F, S or P according to Kind; the fields Kind
// does not name keep their zero defaults.
struct TArg {
    enum { Int, UInt, Float, Str, Ptr } Kind;
    long long I = 0;
    unsigned long long U = 0;
    double F = 0;
    std::string S;
    const void* P = nullptr;
};

template <typename T>
TArg MakeArg(const T& v)
{
    TArg a{};
    using D = std::decay_t<T>;
    // bool is tested first because it also counts as an unsigned integral type.
    if constexpr (std::is_same_v<D, bool>) {
        a.Kind = TArg::Int;
        a.I = v ? 1 : 0;
    } else if constexpr (std::is_integral_v<D> && std::is_signed_v<D>) {
        a.Kind = TArg::Int;
        a.I = v;
    } else if constexpr (std::is_integral_v<D>) {
        a.Kind = TArg::UInt;
        a.U = v;
    } else if constexpr (std::is_enum_v<D>) {
        a.Kind = TArg::Int;
        a.I = static_cast<long long>(v);
    } else if constexpr (std::is_floating_point_v<D>) {
        a.Kind = TArg::Float;
        a.F = v;
    } else if constexpr (std::is_convertible_v<const T&, std::string_view>) {
        a.Kind = TArg::Str;
        a.S = std::string(std::string_view(v));
    } else if constexpr (std::is_pointer_v<D> && std::is_same_v<std::remove_cv_t<std::remove_pointer_t<D>>, char>) {
        a.Kind = TArg::Str;
        a.S = v ? v : "";
    } else {
        // Any other type that is not a pointer fails to compile here.
        static_assert(std::is_pointer_v<D>, "unsupported format argument");
        a.Kind = TArg::Ptr;
        a.P = v;
    }
    return a;
}

std::string FormatArgs(std::string_view AFormat, const std::vector<TArg>& AArgs);

}  // namespace fmtdetail

template <typename... Args>
std::string Format(std::string_view AFormat, const Args&... AArgs)
{
    // Each argument is converted in order, so the vector's positions match the order of the
    // conversions.
    return fmtdetail::FormatArgs(AFormat, {fmtdetail::MakeArg(AArgs)...});
}
