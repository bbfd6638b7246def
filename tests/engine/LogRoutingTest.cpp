// The library's log output joined into lines per thread and reported by every converter.
#include <gtest/gtest.h>

#include <cstdarg>
#include <thread>

#include "engine/AVUtilHlpr.h"
#include "engine/LogMute.h"
#include "engine/LogRouting.h"
#include "engine/LogVerbosity.h"
#include "platform/MainLoop.h"
#include "tests/engine/JobFixtures.h"

using namespace jobtest;
using namespace std::chrono_literals;

namespace {

// An object as FFmpeg logs it: its first field is its class descriptor.
struct TFakeContext {
    // The library reads a logged object's class descriptor through its first field, so Class must
    // stay the first member; a null Class gives lines without a prefix, as NoPrefixWithoutAClass
    // checks.
    const AVClass* Class;
};

const char* FakeItemName(void*) { return "fake"; }
// Built by a lambda that runs at once, so the descriptor is zero-filled except for the class name,
// the item name callback and the version; tests that need a variant copy it and change one field.
const AVClass FakeClass = [] {
    AVClass c{};
    c.class_name = "FakeClass";
    c.item_name = FakeItemName;
    c.version = LIBAVUTIL_VERSION_INT;
    return c;
}();

// Packs the variadic arguments into a va_list and hands them to AVLogCallback, so a test can feed
// the callback directly with the library's calling form.
void LibLog(void* AContext, int ALevel, const char* AFormat, ...)
{
    va_list args;
    va_start(args, AFormat);
    AVLogCallback(AContext, ALevel, AFormat, args);
    va_end(args);
}

// The prefix expected in front of a line: the item name "fake" from FakeItemName and the
// descriptor's address, printed as at least eight uppercase hex digits.
std::string Prefix(const AVClass* AClass)
{
    char text[64];
    std::snprintf(text, sizeof text, "[fake @ %08" PRIXPTR "]", reinterpret_cast<uintptr_t>(AClass));
    return text;
}

class LogRouting : public ::testing::Test {
protected:
    static void SetUpTestSuite() { LoadLibrariesOnce(); }
    // Binds the recorder and clears the per-thread pending text so nothing from an earlier test
    // joins this one; verbosity goes back to 1 here and in TearDown, so a LogLevels row cannot
    // carry its level into later tests.
    void SetUp() override
    {
        Rec.Bind(Conv);
        LogVerbosity = 1;
        Conv.ClearLogBuffers();
    }
    void TearDown() override
    {
        Conv.ClearLogBuffers();
        LogVerbosity = 1;
    }

    std::vector<std::string> Messages() { return Messages(Rec); }
    // Static so a second converter's recorder can be read the same way.
    static std::vector<std::string> Messages(TRecorder& ARec)
    {
        std::vector<std::string> msgs;
        for (const auto& log : ARec.Read(ARec.Logs))
            msgs.push_back(log.Msg);
        return msgs;
    }

    // Gives the converter a job that records the main thread (a zero-thread run) and waits for it.
    TFFmpegHlpr* JobOnMainThread(TTestConverter& AConv, TRecorder& ARec)
    {
        // Quick(0) with Start(0) runs the job on the calling thread; the main loop is pumped until
        // two terminations are recorded or 20 seconds pass. The logs are then cleared under the
        // recorder's lock, so the run's own lines don't count in the test.
        TFFmpegHlpr* job = AConv.AddJob(ARec.Quick(0));
        AConv.Start(0);
        EXPECT_TRUE(platform::BuiltinMainLoop().RunUntil(
            [&] { return ARec.Read(ARec.Terminations).size() == 2; }, 20000ms));
        std::lock_guard lock(ARec.FLock);
        ARec.Logs.clear();
        return job;
    }

    TFakeContext Ctx{&FakeClass};
    TRecorder Rec;
    TTestConverter Conv;
};

TEST_F(LogRouting, PartialLinesJoinWithOnePrefix)
{
    // Text without a newline stays pending and reports nothing; the second call ends the line, and
    // the prefix appears once in front of the joined text.
    LibLog(&Ctx, AV_LOG_INFO, "%s", "abc");
    EXPECT_TRUE(Messages().empty());
    LibLog(&Ctx, AV_LOG_INFO, "def\n");
    EXPECT_EQ(Messages(), (std::vector<std::string>{Prefix(&FakeClass) + "abcdef"}));
    EXPECT_EQ(Rec.Read(Rec.Logs)[0].Index, -1);  // no job recorded this thread
    EXPECT_EQ(Rec.Read(Rec.Logs)[0].Level, llInfo);
}

TEST_F(LogRouting, TwoLinesFromOneMessage)
{
    // One message holding two newlines gives two lines.
    LibLog(nullptr, AV_LOG_INFO, "%s\n%s\n", "one", "two");
    EXPECT_EQ(Messages(), (std::vector<std::string>{"one", "two"}));
    LibLog(nullptr, AV_LOG_INFO, "\r\n\n");  // a carriage return stays, empty lines are lines too
    EXPECT_EQ(Messages(), (std::vector<std::string>{"one", "two", "\r", ""}));
}

TEST_F(LogRouting, NoPrefixWithoutAClass)
{
    // A context whose class field is null and a null context both give bare lines.
    TFakeContext noClass{nullptr};
    LibLog(&noClass, AV_LOG_ERROR, "bare\n");
    LibLog(nullptr, AV_LOG_ERROR, "null\n");
    EXPECT_EQ(Messages(), (std::vector<std::string>{"bare", "null"}));
    EXPECT_EQ(Rec.Read(Rec.Logs)[0].Level, llError);
}

TEST_F(LogRouting, ItemNameFallsBackToTheClassName)
{
    // With item_name cleared, the prefix uses class_name instead, with the address of this copied
    // descriptor.
    AVClass unnamed = FakeClass;
    unnamed.item_name = nullptr;
    TFakeContext ctx{&unnamed};
    LibLog(&ctx, AV_LOG_INFO, "x\n");
    char expected[64];
    std::snprintf(expected, sizeof expected, "[FakeClass @ %08" PRIXPTR "]x", reinterpret_cast<uintptr_t>(&unnamed));
    EXPECT_EQ(Messages(), (std::vector<std::string>{expected}));
}

TEST_F(LogRouting, ThreadsKeepTheirOwnPendingText)
{
    // "other-" belongs to a thread that ends without a newline, so it never comes out; the second
    // thread's complete line is reported first, and the main thread's "main-" waits and joins
    // "end".
    LibLog(nullptr, AV_LOG_INFO, "main-");
    std::thread([] { LibLog(nullptr, AV_LOG_INFO, "other-"); }).join();
    std::thread other([] { LibLog(nullptr, AV_LOG_INFO, "second\n"); });
    other.join();
    LibLog(nullptr, AV_LOG_INFO, "end\n");
    EXPECT_EQ(Messages(), (std::vector<std::string>{"second", "main-end"}));
}

TEST_F(LogRouting, TwoConvertersBothReportEachWithItsOwnIndex)
{
    // Every converter reports the line: conv2, whose job recorded this thread, tags it with index
    // 0, while the fixture's Conv, which has no job for it, tags it with -1.
    TRecorder rec2;
    TTestConverter conv2;
    rec2.Bind(conv2);
    JobOnMainThread(conv2, rec2);  // conv2's job 0 recorded this thread
    LibLog(nullptr, AV_LOG_INFO, "both\n");
    ASSERT_EQ(Rec.Read(Rec.Logs).size(), 1u);
    ASSERT_EQ(rec2.Read(rec2.Logs).size(), 1u);
    EXPECT_EQ(Rec.Read(Rec.Logs)[0].Index, -1);
    EXPECT_EQ(rec2.Read(rec2.Logs)[0].Index, 0);
    EXPECT_EQ(rec2.Read(rec2.Logs)[0].Msg, "both");
}

TEST_F(LogRouting, WorkerLinesGoToTheJobOfThatThread)
{
    // Job 1 logs from its worker thread. Both jobs' run ends are awaited before counting, so the
    // worker's line has surely arrived; only that line is reported, tagged with job 1.
    Conv.AddJob(Rec.Quick(0));
    Conv.AddJob([](TCustomFFmpegHlpr& AHlpr) {
        LibLog(nullptr, AV_LOG_INFO, "from the worker\n");
        AHlpr.Finished = true;
    });
    Conv.Start(2);
    ASSERT_TRUE(Rec.WaitFor([&] { return Rec.Terminations.size() == 3; }));
    for (int i = 0; i < 2; ++i)
        Conv.FFmpegHlprs(i)->WaitForRunEnd();
    ASSERT_EQ(Rec.Read(Rec.Logs).size(), 1u);
    EXPECT_EQ(Rec.Read(Rec.Logs)[0].Index, 1);
}

struct TLevelCase {
    // Only the converter's level and FFmpeg's level of the line are inputs; Reported is the
    // expected outcome.
    TLogLevel ConverterLevel;
    int FFmpegLevel;
    bool Reported;
};

// "Error_FFmpegInfo_Hidden": the converter's level, FFmpeg's level of the line, and what became of it.
void PrintTo(const TLevelCase& ARow, std::ostream* AOut)
{
    // Indexed by the TLogLevel value, so it relies on that enum running from zero in this order.
    static const char* const levels[] = {"Quiet", "Error", "Info", "Debug", "All"};
    // Any level not named in the switch prints as "Other".
    const char* ffmpeg = "Other";
    switch (ARow.FFmpegLevel) {
    case AV_LOG_PANIC: ffmpeg = "Panic"; break;
    case AV_LOG_ERROR: ffmpeg = "Error"; break;
    case AV_LOG_WARNING: ffmpeg = "Warning"; break;
    case AV_LOG_INFO: ffmpeg = "Info"; break;
    case AV_LOG_VERBOSE: ffmpeg = "Verbose"; break;
    case AV_LOG_DEBUG: ffmpeg = "Debug"; break;
    case AV_LOG_TRACE: ffmpeg = "Trace"; break;
    }
    *AOut << levels[ARow.ConverterLevel] << "_FFmpeg" << ffmpeg << (ARow.Reported ? "_Reported" : "_Hidden");
}

class LogLevels : public LogRouting, public ::testing::WithParamInterface<TLevelCase> {};

TEST_P(LogLevels, FilteredByTheVerbosityTheLastTurnSet)
{
    const TLevelCase c = GetParam();
    // SetLogLevel alone does not change the verbosity; the job's turn sets it, to the converter
    // level minus one. A reported line carries the engine level of FFmpeg's level plus one.
    Conv.SetLogLevel(c.ConverterLevel);
    JobOnMainThread(Conv, Rec);  // the turn sets the process-wide verbosity from LogLevel
    EXPECT_EQ(LogVerbosity.load(), static_cast<int>(c.ConverterLevel) - 1);
    LibLog(nullptr, c.FFmpegLevel, "line\n");
    EXPECT_EQ(Rec.Read(Rec.Logs).size(), c.Reported ? 1u : 0u);
    if (c.Reported) {
        EXPECT_EQ(Rec.Read(Rec.Logs)[0].Level, static_cast<TLogLevel>(FFmpegToEngineLevel(c.FFmpegLevel) + 1));
    }
}

// With llError only Error passes, not Warning or Info; llInfo lets Verbose through but not Debug;
// llAll passes Debug and Trace; llQuiet hides even Panic.
INSTANTIATE_TEST_SUITE_P(Table, LogLevels,
                         ::testing::Values(TLevelCase{llError, AV_LOG_INFO, false},
                                           TLevelCase{llError, AV_LOG_ERROR, true},
                                           TLevelCase{llError, AV_LOG_WARNING, false},
                                           TLevelCase{llInfo, AV_LOG_VERBOSE, true},
                                           TLevelCase{llInfo, AV_LOG_DEBUG, false},
                                           TLevelCase{llAll, AV_LOG_TRACE, true},
                                           TLevelCase{llAll, AV_LOG_DEBUG, true},
                                           TLevelCase{llQuiet, AV_LOG_PANIC, false}),
                         [](const auto& AInfo) { return ::testing::PrintToString(AInfo.param); });

TEST_F(LogRouting, StartDiscardsPendingText)
{
    // Start clears the pending text even with no jobs to run, so "stale" does not end up in front
    // of "fresh".
    LibLog(nullptr, AV_LOG_INFO, "stale");
    Conv.Start(1);  // no jobs: nothing else happens
    LibLog(nullptr, AV_LOG_INFO, "fresh\n");
    EXPECT_EQ(Messages(), (std::vector<std::string>{"fresh"}));
}

TEST_F(LogRouting, AFullBufferGoesOutAsALine)
{
    // 3000 characters overflow the line buffer: its first LOG_LINE_SIZE - 1 characters go out as
    // one line, the rest of the x's are not reported, and "tail" comes out as a line of its own.
    const std::string longText(3000, 'x');
    LibLog(nullptr, AV_LOG_INFO, "%s", longText.c_str());
    LibLog(nullptr, AV_LOG_INFO, "tail\n");
    const auto msgs = Messages();
    ASSERT_EQ(msgs.size(), 2u);
    EXPECT_EQ(msgs[0], std::string(LOG_LINE_SIZE - 1, 'x'));
    EXPECT_EQ(msgs[1], "tail");
}

TEST_F(LogRouting, MutedThreadReportsNothing)
{
    {
        // The mute holds only for this scope; after it, the thread's lines are reported again.
        TLibraryLogMute mute;
        LibLog(nullptr, AV_LOG_ERROR, "hidden\n");
    }
    LibLog(nullptr, AV_LOG_ERROR, "shown\n");
    EXPECT_EQ(Messages(), (std::vector<std::string>{"shown"}));
}

TEST_F(LogRouting, AFailingHandlerStaysInsideTheCallback)
{
    TRecorder rec2;
    TTestConverter conv2;
    rec2.Bind(conv2);
    // Conv's handler throws; the exception stays inside the callback, and conv2 still receives the
    // line.
    Conv.SetOnLog([](int, TLogLevel, const std::string&) { throw std::runtime_error("handler failed"); });
    EXPECT_NO_THROW(LibLog(nullptr, AV_LOG_ERROR, "line\n"));
    EXPECT_EQ(Messages(rec2), (std::vector<std::string>{"line"}));
}

TEST_F(LogRouting, TheInstalledCallbackReceivesTheLibrarysLog)
{
    // A call through the library's av_log reaches the installed callback and gets the same prefix
    // as a direct call.
    AVUtilHlpr::av_log(&Ctx, AV_LOG_ERROR, "through %s\n", "av_log");
    EXPECT_EQ(Messages(), (std::vector<std::string>{Prefix(&FakeClass) + "through av_log"}));
}

TEST(SplitAt, HeadAndRest)
{
    // When the separator is found, head takes the text before it and src keeps the rest. When it
    // is missing, head takes all of src, and the third argument decides whether src is kept
    // (false) or emptied (true).
    std::string src = "a=b=c", head;
    SplitAt(src, "=", true, head);
    EXPECT_EQ(head, "a");
    EXPECT_EQ(src, "b=c");
    SplitAt(src, "x", false, head);
    EXPECT_EQ(head, "b=c");
    EXPECT_EQ(src, "b=c");
    SplitAt(src, "x", true, head);
    EXPECT_EQ(src, "");
}

}  // namespace
