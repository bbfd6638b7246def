/*
 * Checks Format against expected strings: %d with a 64-bit argument, %s with std::string or C
 * strings, %f printing two decimals by default, widths, %% and a directive with no argument left
 * empty.
 */
#include <gtest/gtest.h>

#include "engine/Format.h"

TEST(Format, EngineMessageRules)
{
    struct { std::string got, want; } cases[] = {
        {Format("%d and %d", 7, int64_t(1) << 40), "7 and 1099511627776"},
        {Format("%s: Unknown format", std::string("a.txt")), "a.txt: Unknown format"},
        {Format("%f", 2.5), "2.50"},
        {Format("%.3f", 2.5), "2.500"},
        {Format("100%%"), "100%"},
        {Format("%5d|%-4s|", 42, "ab"), "   42|ab  |"},
        {Format("%x %c", 255u, 'Z'), "ff Z"},
        {Format("%s", "c-string"), "c-string"},
        {Format("missing %d"), "missing "},
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.got, c.want);
}
