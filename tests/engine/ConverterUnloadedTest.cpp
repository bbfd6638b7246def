// The converter before any library load: file operations fail with a text, nothing is kept.
#include <gtest/gtest.h>

#include "engine/LumoAVConverter.h"

namespace {

TEST(ConverterUnloaded, AddInputFileFailsWithAText)
{
    TLumoAVConverter conv;
    TInputOptions options;
    EXPECT_EQ(conv.AddInputFile("any.avi", &options), -1);
    EXPECT_EQ(conv.LastErrMsg, "The FFmpeg libraries are not loaded");
    EXPECT_EQ(conv.InputFileCount(), 0);
    EXPECT_THROW(conv.SetOutputFile(0, "out.avi", nullptr), std::out_of_range);
    EXPECT_THROW(conv.InputFormatContext(0), std::out_of_range);
    EXPECT_NO_THROW(conv.Start(2));
    EXPECT_NO_THROW(conv.Stop());
}

}  // namespace
