// The number forms of option values and their conversion errors.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "engine/Conversions.h"

namespace {

struct TIntCase {
    const char* Text;
    bool Valid;
    int64_t Value;
};

class IntConversion : public ::testing::TestWithParam<TIntCase> {};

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
                                           TIntCase{"\t3", false, 0}, TIntCase{"--3", false, 0}));

TEST(Int64Conversion, TakesSixtyFourBits)
{
    EXPECT_EQ(StrToInt64("5000000000"), 5000000000LL);
    EXPECT_EQ(StrToInt64("$10"), 16);
    EXPECT_EQ(StrToInt64("-9223372036854775808"), std::numeric_limits<int64_t>::min());
    EXPECT_THROW(StrToInt64("9223372036854775808"), EConvertError);
    EXPECT_THROW(StrToInt64("abc"), EConvertError);
}

struct TFloatCase {
    char Separator;
    const char* Text;
    bool Valid;
    double Value;
};

class FloatConversion : public ::testing::TestWithParam<TFloatCase> {};

TEST_P(FloatConversion, UsesTheUsersSeparator)
{
    const TFloatCase& c = GetParam();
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

INSTANTIATE_TEST_SUITE_P(Forms, FloatConversion,
                         ::testing::Values(TFloatCase{'.', "0.5", true, 0.5}, TFloatCase{'.', "10", true, 10},
                                           TFloatCase{'.', " -2.25 ", true, -2.25},
                                           TFloatCase{'.', "1e3", true, 1000}, TFloatCase{'.', ".5", true, 0.5},
                                           TFloatCase{'.', "5.", true, 5}, TFloatCase{',', "0,5", true, 0.5},
                                           TFloatCase{',', "0.5", false, 0}, TFloatCase{'.', "0,5", false, 0},
                                           TFloatCase{'.', "", false, 0}, TFloatCase{'.', "abc", false, 0},
                                           TFloatCase{'.', "inf", false, 0}, TFloatCase{'.', "nan", false, 0},
                                           TFloatCase{'.', "1e", false, 0}, TFloatCase{'.', ".", false, 0},
                                           TFloatCase{'.', "1e999", false, 0}, TFloatCase{'.', "0x10", false, 0}));

TEST(FloatConversion, NarrowsBeyondTheFloatRangeToInfinity)
{
    EXPECT_TRUE(std::isinf(StrToSingle("1e300")));
    EXPECT_FLOAT_EQ(StrToSingle("0.44"), 0.44f);
}

}  // namespace
