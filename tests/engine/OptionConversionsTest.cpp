// The number forms of option values and their conversion errors.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "engine/Conversions.h"
#include "tests/common/RowNames.h"

namespace {

// Value is checked only when Valid is true.
struct TIntCase {
    const char* Text;
    bool Valid;
    int64_t Value;
};

// The row by its text, spelled out ("Minus_Dollar_10").
void PrintTo(const TIntCase& ARow, std::ostream* AOut) { *AOut << rownames::Spelled(ARow.Text); }

class IntConversion : public ::testing::TestWithParam<TIntCase> {};

// A rejected text must raise EConvertError whose message quotes the text exactly.
TEST_P(IntConversion, ReadsOrRaisesWithText)
{
    const TIntCase& c = GetParam();
    if (c.Valid) {
        EXPECT_EQ(StrToInt(c.Text), c.Value);
    } else {
        try {
            StrToInt(c.Text);
            FAIL() << "no error for " << c.Text;
        } catch (const EConvertError& e) {
            EXPECT_EQ(std::string(e.what()), "'" + std::string(c.Text) + "' is not a valid integer value");
        }
    }
}

// Decimal with leading spaces and a sign; hex after $, x, X, 0x or 0X in either letter case, with
// a sign allowed before $. The range is 32 bits: 2147483648 and $100000000 are rejected, while
// $FFFFFFFF reads as -1. A trailing space, a tab, a doubled sign and a bare sign or prefix are all
// rejected.
INSTANTIATE_TEST_SUITE_P(Forms, IntConversion,
                         ::testing::Values(TIntCase{"0", true, 0}, TIntCase{"42", true, 42},
                                           TIntCase{"  -7", true, -7}, TIntCase{"+5", true, 5},
                                           TIntCase{"$10", true, 16}, TIntCase{"x1F", true, 31},
                                           TIntCase{"X1f", true, 31}, TIntCase{"0x10", true, 16},
                                           TIntCase{"0X10", true, 16}, TIntCase{"-$10", true, -16},
                                           TIntCase{"2147483647", true, 2147483647},
                                           TIntCase{"-2147483648", true, -2147483648LL},
                                           TIntCase{"$FFFFFFFF", true, -1},
                                           TIntCase{"2147483648", false, 0}, TIntCase{"$100000000", false, 0},
                                           TIntCase{"", false, 0}, TIntCase{" ", false, 0},
                                           TIntCase{"abc", false, 0}, TIntCase{"12 ", false, 0},
                                           TIntCase{"1.5", false, 0}, TIntCase{"-", false, 0},
                                           TIntCase{"$", false, 0}, TIntCase{"0x", false, 0},
                                           TIntCase{"\t3", false, 0}, TIntCase{"--3", false, 0}),
                         [](const auto& AInfo) { return ::testing::PrintToString(AInfo.param); });

TEST(Int64Conversion, TakesSixtyFourBits)
{
    // The same text forms, with 64-bit limits: one past the maximum raises, and the minimum is
    // read exactly.
    EXPECT_EQ(StrToInt64("5000000000"), 5000000000LL);
    EXPECT_EQ(StrToInt64("$10"), 16);
    EXPECT_EQ(StrToInt64("-9223372036854775808"), std::numeric_limits<int64_t>::min());
    EXPECT_THROW(StrToInt64("9223372036854775808"), EConvertError);
    EXPECT_THROW(StrToInt64("abc"), EConvertError);
}

struct TFloatCase {
    // The separator set before parsing; only that character is taken as the decimal point.
    char Separator;
    const char* Text;
    bool Valid;
    double Value;
};

// The row by its text and the user's separator ("0_Comma_5_WithComma").
void PrintTo(const TFloatCase& ARow, std::ostream* AOut)
{
    *AOut << rownames::Spelled(ARow.Text) << (ARow.Separator == ',' ? "_WithComma" : "_WithPoint");
}

class FloatConversion : public ::testing::TestWithParam<TFloatCase> {};

TEST_P(FloatConversion, UsesTheUsersSeparator)
{
    const TFloatCase& c = GetParam();
    // The separator is restored at the end, which is why a missing error uses ADD_FAILURE: FAIL
    // would return before the restore and leave the wrong separator for later tests.
    const char saved = DecimalSeparator();
    SetDecimalSeparator(c.Separator);
    if (c.Valid) {
        EXPECT_DOUBLE_EQ(StrToFloat(c.Text), c.Value);
    } else {
        try {
            StrToFloat(c.Text);
            ADD_FAILURE() << "no error for " << c.Text;
        } catch (const EConvertError& e) {
            EXPECT_EQ(std::string(e.what()), "'" + std::string(c.Text) + "' is not a valid floating point value");
        }
    }
    SetDecimalSeparator(saved);
}

// Unlike integers, spaces on both sides are accepted, as are an exponent and a point at either
// end. Only the chosen separator works; inf, nan, an incomplete exponent, 1e999 and hex are
// rejected.
INSTANTIATE_TEST_SUITE_P(Forms, FloatConversion,
                         ::testing::Values(TFloatCase{'.', "0.5", true, 0.5}, TFloatCase{'.', "10", true, 10},
                                           TFloatCase{'.', " -2.25 ", true, -2.25},
                                           TFloatCase{'.', "1e3", true, 1000}, TFloatCase{'.', ".5", true, 0.5},
                                           TFloatCase{'.', "5.", true, 5}, TFloatCase{',', "0,5", true, 0.5},
                                           TFloatCase{',', "0.5", false, 0}, TFloatCase{'.', "0,5", false, 0},
                                           TFloatCase{'.', "", false, 0}, TFloatCase{'.', "abc", false, 0},
                                           TFloatCase{'.', "inf", false, 0}, TFloatCase{'.', "nan", false, 0},
                                           TFloatCase{'.', "1e", false, 0}, TFloatCase{'.', ".", false, 0},
                                           TFloatCase{'.', "1e999", false, 0}, TFloatCase{'.', "0x10", false, 0}),
                         [](const auto& AInfo) { return ::testing::PrintToString(AInfo.param); });

TEST(FloatConversion, NarrowsBeyondTheFloatRangeToInfinity)
{
    // Narrowing to single precision gives infinity for values past the float range rather than
    // raising.
    EXPECT_TRUE(std::isinf(StrToSingle("1e300")));
    EXPECT_FLOAT_EQ(StrToSingle("0.44"), 0.44f);
}

// Floats handed to integer fields: truncated toward zero, held at the ends, NaN as 0.
TEST(IntegerFields, FloatsAreTruncatedAndHeldToTheRange)
{
    constexpr double inf = std::numeric_limits<double>::infinity();
    constexpr int32_t i32max = std::numeric_limits<int32_t>::max(), i32min = std::numeric_limits<int32_t>::min();
    constexpr int64_t i64max = std::numeric_limits<int64_t>::max(), i64min = std::numeric_limits<int64_t>::min();
    // Each value with its expected 32- and 64-bit results. For example, 2147483648.0 is held at
    // the 32-bit maximum but fits 64 bits exactly, and 1.18e12 is held only in 32 bits.
    const struct {
        double Value;
        int32_t As32;
        int64_t As64;
    } cases[] = {
        {0.0, 0, 0},
        {-2.9, -2, -2},
        {2.9, 2, 2},
        {2147483647.9, i32max, 2147483647},
        {2147483648.0, i32max, 2147483648},
        {-2147483648.9, i32min, -2147483648},
        {-2147483649.0, i32min, -2147483649},
        {1.18e12, i32max, 1180000000000},
        {std::ldexp(1.0, 63), i32max, i64max},  // one past the top
        {-std::ldexp(1.0, 63), i32min, i64min},  // the bottom itself
        {std::nextafter(std::ldexp(1.0, 63), 0.0), i32max, 9223372036854774784},  // the last double below 2^63
        {1e300, i32max, i64max},
        {-1e300, i32min, i64min},
        {inf, i32max, i64max},
        {-inf, i32min, i64min},
        {std::nan(""), 0, 0},
    };
    // Both widths are checked for every row; the streamed value names the failing row.
    for (const auto& c : cases) {
        EXPECT_EQ(TruncToInt32(c.Value), c.As32) << c.Value;
        EXPECT_EQ(TruncToInt64(c.Value), c.As64) << c.Value;
    }
}

TEST(IntegerFields, SixtyFourBitSumsStopAtTheEnds)
{
    constexpr int64_t max = std::numeric_limits<int64_t>::max(), min = std::numeric_limits<int64_t>::min();
    // Sums and differences that would pass either end are held there, while in-range results stay
    // exact: max + min is -1, and 0 - min would be 2^63, so it is held at max, while -1 - min fits
    // exactly as max.
    EXPECT_EQ(SaturatingAdd(max - 1, 5), max);
    EXPECT_EQ(SaturatingAdd(min + 1, -5), min);
    EXPECT_EQ(SaturatingAdd(max, min), -1);
    EXPECT_EQ(SaturatingAdd(40, 2), 42);
    EXPECT_EQ(SaturatingSub(min + 1, 5), min);
    EXPECT_EQ(SaturatingSub(max - 1, -5), max);
    EXPECT_EQ(SaturatingSub(0, min), max);
    EXPECT_EQ(SaturatingSub(-1, min), max);
    EXPECT_EQ(SaturatingSub(44, 2), 42);
}

}  // namespace
