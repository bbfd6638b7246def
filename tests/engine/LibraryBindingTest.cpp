#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <thread>

#include <dlfcn.h>

#include "common/TestMedia.h"
#include "engine/AVCodecHlpr.h"
#include "engine/AVFormatHlpr.h"
#include "engine/AVUtilHlpr.h"
#include "engine/FFmpegLibraries.h"
#include "engine/LogVerbosity.h"
#include "engine/MyUtilHlpr.h"
#include "engine/SwResampleHlpr.h"
#include "engine/SwScaleHlpr.h"

namespace {

bool NothingLoaded()
{
    return !AVUtilHlpr::Unit().LibHandle && !SwResampleHlpr::Unit().LibHandle &&
           !SwScaleHlpr::Unit().LibHandle && !AVCodecHlpr::Unit().LibHandle &&
           !AVFormatHlpr::Unit().LibHandle && !MyUtilHlpr::Unit().LibHandle;
}

class LibraryBinding : public ::testing::Test {
protected:
    void TearDown() override { UnloadFFmpegLibraries(); }
};

TEST_F(LibraryBinding, LibraryNamesFollowTheNamingChoice)
{
    AVCodecHlpr::Unit().VersionedName = true;
    EXPECT_EQ(AVCodecHlpr::LibName(), "libavcodec.so.59");
    AVCodecHlpr::Unit().VersionedName = false;
    EXPECT_EQ(AVCodecHlpr::LibName(), "libavcodec.so");
    SwResampleHlpr::Unit().VersionedName = true;
    EXPECT_EQ(SwResampleHlpr::LibName(), "libswresample.so.4");
    MyUtilHlpr::Unit().VersionedName = true;
    EXPECT_EQ(MyUtilHlpr::LibName(), "libmyutil.so");
}

TEST_F(LibraryBinding, LoadsFromTheProgramLibraryFolderAndMapsTheVerbosity)
{
    ASSERT_TRUE(LoadFFmpegLibraries(ORVELLE_LIBAV_DIR, true)) << LoadErrMsg;
    EXPECT_TRUE(FFmpegLoaded);
    EXPECT_TRUE(AVFormatHlpr::Unit().FuncsLoaded);
    ASSERT_NE(AVUtilHlpr::av_log_get_level, nullptr);
    // FFmpeg's default (information) is the engine's level 1.
    EXPECT_EQ(LogVerbosity.load(), 1);

    // A second call with another folder and naming choice keeps what is loaded.
    void* handle = AVCodecHlpr::Unit().LibHandle;
    EXPECT_TRUE(LoadFFmpegLibraries("/nonexistent", false));
    EXPECT_EQ(AVCodecHlpr::Unit().LibHandle, handle);
    EXPECT_EQ(AVCodecHlpr::LibName(), "libavcodec.so.59");
}

TEST_F(LibraryBinding, FolderWithoutMyUtilFailsAndUnloadsEverything)
{
    testmedia::TTempDir dir;
    EXPECT_FALSE(LoadFFmpegLibraries(dir.Path().c_str(), true));
    EXPECT_EQ(LoadErrMsg.rfind("Load libraray libmyutil.so error: ", 0), 0u) << LoadErrMsg;
    EXPECT_GT(LoadErrMsg.size(), std::string("Load libraray libmyutil.so error: ").size());
    EXPECT_FALSE(FFmpegLoaded);
    EXPECT_TRUE(NothingLoaded());
    EXPECT_EQ(AVUtilHlpr::av_malloc, nullptr) << "function variables must not outlive their library";

    // A retry from the right folder succeeds.
    EXPECT_TRUE(LoadFFmpegLibraries(ORVELLE_LIBAV_DIR, true)) << LoadErrMsg;
}

TEST_F(LibraryBinding, FileThatIsNoLibraryFailsWithTheLoaderText)
{
    testmedia::TTempDir dir;
    std::ofstream(dir.File("libavutil.so.57")).close();
    EXPECT_FALSE(LoadFFmpegLibraries(dir.Path().c_str(), true));
    const std::string prefix = "Load libraray libavutil.so.57 error: ";
    ASSERT_EQ(LoadErrMsg.rfind(prefix, 0), 0u) << LoadErrMsg;
    const std::string reason = LoadErrMsg.substr(prefix.size());
    EXPECT_FALSE(reason.empty());
    EXPECT_NE(reason.back(), '.');
    EXPECT_NE(reason.back(), ' ');
    EXPECT_TRUE(NothingLoaded());
}

TEST_F(LibraryBinding, LibraryLackingAFunctionFailsNamingIt)
{
    EXPECT_FALSE(LoadFFmpegLibraries(STUB_MISSING_SYMBOL_DIR, true));
    const std::string prefix = "Load function av_log_set_callback@libavutil.so.57 error: ";
    ASSERT_EQ(LoadErrMsg.rfind(prefix, 0), 0u) << LoadErrMsg;
    EXPECT_GT(LoadErrMsg.size(), prefix.size());
    EXPECT_TRUE(NothingLoaded());
    EXPECT_TRUE(LoadFFmpegLibraries(ORVELLE_LIBAV_DIR, true)) << LoadErrMsg;
}

// Libraries that carry the real soname but cannot serve: each failed load must leave nothing
// mapped, so that a retry gives the same clean text and a load from good libraries succeeds.
struct TBadLibraryCase {
    const char* Name;
    const char* Dir;
    const char* Message;  // start of LoadErrMsg
};

// Test names and messages show the row by its name.
void PrintTo(const TBadLibraryCase& ARow, std::ostream* AOut) { *AOut << ARow.Name; }

class BadAvutil : public LibraryBinding, public ::testing::WithParamInterface<TBadLibraryCase> {};

TEST_P(BadAvutil, IsReallyUnloadedSoALaterLoadCanSucceed)
{
    const TBadLibraryCase& c = GetParam();
    const std::string stub = std::string(c.Dir) + "/libavutil.so.57";
    for (int attempt = 0; attempt < 2; ++attempt) {
        EXPECT_FALSE(LoadFFmpegLibraries(c.Dir, true));
        EXPECT_EQ(LoadErrMsg.rfind(c.Message, 0), 0u) << LoadErrMsg;
        EXPECT_TRUE(NothingLoaded());
        void* left = dlopen(stub.c_str(), RTLD_NOW | RTLD_NOLOAD);
        EXPECT_EQ(left, nullptr) << "the stub stayed mapped";
        if (left)
            dlclose(left);
    }
    ASSERT_TRUE(LoadFFmpegLibraries(ORVELLE_LIBAV_DIR, true)) << LoadErrMsg;
    EXPECT_EQ(FFmpegToEngineLevel(AVUtilHlpr::av_log_get_level()), 1);
}

INSTANTIATE_TEST_SUITE_P(
    Table, BadAvutil,
    ::testing::Values(TBadLibraryCase{"MissingSymbol", STUB_MISSING_SYMBOL_DIR,
                                      "Load function av_log_set_callback@libavutil.so.57 error: "},
                      TBadLibraryCase{"WrongMajor", STUB_WRONG_MAJOR_DIR,
                                      "Load libraray libavutil.so.57 error: major version 58 found, 57 required"}),
    [](const auto& AInfo) { return std::string(AInfo.param.Name); });

TEST_F(LibraryBinding, PlainNamesNeedTheDevelopmentLinks)
{
    // The plain names are links that only the -dev packages install; either way the
    // outcome is a clean True or a clean failure text.
    if (LoadFFmpegLibraries(ORVELLE_LIBAV_DIR, false))
        EXPECT_EQ(AVUtilHlpr::LibName(), "libavutil.so");
    else
        EXPECT_EQ(LoadErrMsg.rfind("Load libraray ", 0), 0u);
}

TEST(LogLevelMapping, BothWays)
{
    EXPECT_EQ(EngineToFFmpegLevel(-1), AV_LOG_QUIET);
    EXPECT_EQ(EngineToFFmpegLevel(0), AV_LOG_ERROR);
    EXPECT_EQ(EngineToFFmpegLevel(1), AV_LOG_INFO);
    EXPECT_EQ(EngineToFFmpegLevel(2), AV_LOG_DEBUG);
    EXPECT_EQ(EngineToFFmpegLevel(3), AV_LOG_TRACE);
    struct { int ff, engine; } cases[] = {
        {AV_LOG_PANIC, 0}, {AV_LOG_FATAL, 0}, {AV_LOG_ERROR, 0}, {AV_LOG_WARNING, 1},
        {AV_LOG_INFO, 1},  {AV_LOG_VERBOSE, 1}, {AV_LOG_DEBUG, 2}, {AV_LOG_TRACE, 3},
        {AV_LOG_INFO | (3 << 8), 1}, {AV_LOG_QUIET, -1},
    };
    for (auto c : cases)
        EXPECT_EQ(FFmpegToEngineLevel(c.ff), c.engine) << c.ff;
}

TEST(FPUControlWord, WorkerThreadsInheritIt)
{
    EXPECT_EQ(CurrentFPUControlWord(), 0x133F);
    unsigned short onThread = 0;
    std::thread([&] { onThread = CurrentFPUControlWord(); }).join();
    EXPECT_EQ(onThread, 0x133F);
}

TEST(MyUtil, BoundFormattingAndFiles)
{
    ASSERT_TRUE(LoadFFmpegLibraries(ORVELLE_LIBAV_DIR, true)) << LoadErrMsg;
    char buf[8];
    MyUtilHlpr::my_snprintf(buf, sizeof buf, "%s-%d", "abcdef", 42);
    EXPECT_STREQ(buf, "abcdef-");
    testmedia::TTempDir dir;
    MyFile* f = MyUtilHlpr::my_fopen(dir.File("x.log").c_str(), "w");
    ASSERT_NE(f, nullptr);
    MyUtilHlpr::my_fprintf(f, "%s %.2f\n", "pass", 1.5);
    MyUtilHlpr::my_fclose(f);
    f = MyUtilHlpr::my_fopen(dir.File("x.log").c_str(), "r");
    ASSERT_NE(f, nullptr);
    MyUtilHlpr::my_fseek(f, 0, SEEK_END);
    const long size = MyUtilHlpr::my_ftell(f);
    MyUtilHlpr::my_fseek(f, 0, SEEK_SET);
    std::string text(size, '\0');
    EXPECT_EQ(MyUtilHlpr::my_fread(text.data(), 1, size, f), static_cast<size_t>(size));
    MyUtilHlpr::my_fclose(f);
    EXPECT_EQ(text, "pass 1.50\n");
    UnloadFFmpegLibraries();
}

}  // namespace
