/*
 * Tests the binding of the FFmpeg libraries and myutil. Library names follow the versioned-name
 * choice, and a load from the program library folder succeeds and sets the engine's log verbosity.
 * Each failing load (no myutil, a file that is no library, a missing symbol, a wrong major) must
 * leave LoadErrMsg with a prefixed reason and no handle or function pointer behind. A separate
 * test reads /proc/self/maps to check that a failed load leaves nothing mapped, and that a later
 * load from copied libraries maps each soname once and logs through the converter's callback
 * rather than stderr. The remaining tests cover log level mapping both ways, the FPU control word
 * on new threads, and myutil's formatting and file calls.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <dlfcn.h>
#include <fcntl.h>
#include <unistd.h>

#include "common/MediaFixture.h"
#include "common/TestMedia.h"
#include "engine/AVCodecHlpr.h"
#include "engine/AVFormatHlpr.h"
#include "engine/AVUtilHlpr.h"
#include "engine/FFmpegLibraries.h"
#include "engine/LogVerbosity.h"
#include "engine/ConverterJobs.h"
#include "engine/LumoAVConverter.h"
#include "engine/MyUtilHlpr.h"
#include "engine/SwResampleHlpr.h"
#include "engine/SwScaleHlpr.h"

namespace {

// True only when all six helper units hold no library handle; the failing-load tests use it to
// check that a load was fully undone.
bool NothingLoaded()
{
    return !AVUtilHlpr::Unit().LibHandle && !SwResampleHlpr::Unit().LibHandle &&
           !SwScaleHlpr::Unit().LibHandle && !AVCodecHlpr::Unit().LibHandle &&
           !AVFormatHlpr::Unit().LibHandle && !MyUtilHlpr::Unit().LibHandle;
}

// Unloading after each test makes the next test's load a real one, not a call that returns on what
// an earlier test kept loaded.
class LibraryBinding : public ::testing::Test {
protected:
    void TearDown() override { UnloadFFmpegLibraries(); }
};

TEST_F(LibraryBinding, LibraryNamesFollowTheNamingChoice)
{
    // VersionedName picks the soname with its major version; false picks the plain name that is
    // only a development link.
    AVCodecHlpr::Unit().VersionedName = true;
    EXPECT_EQ(AVCodecHlpr::LibName(), "libavcodec.so.59");
    AVCodecHlpr::Unit().VersionedName = false;
    EXPECT_EQ(AVCodecHlpr::LibName(), "libavcodec.so");
    SwResampleHlpr::Unit().VersionedName = true;
    EXPECT_EQ(SwResampleHlpr::LibName(), "libswresample.so.4");
    // myutil has one name only: the flag set true still gives the plain name.
    MyUtilHlpr::Unit().VersionedName = true;
    EXPECT_EQ(MyUtilHlpr::LibName(), "libmyutil.so");
}

TEST_F(LibraryBinding, LoadsFromTheProgramLibraryFolderAndMapsTheVerbosity)
{
    // true asks for the versioned names, which the later second call must keep.
    ASSERT_TRUE(LoadFFmpegLibraries(ORVELLE_LIBAV_DIR, true)) << LoadErrMsg;
    EXPECT_TRUE(FFmpegLoaded);
    EXPECT_TRUE(AVFormatHlpr::Unit().FuncsLoaded);
    ASSERT_NE(AVUtilHlpr::av_log_get_level, nullptr);
    // FFmpeg's default (information) is the engine's level 1.
    EXPECT_EQ(LogVerbosity.load(), 1);

    // A second call with another folder and naming choice keeps what is loaded.
    void* handle = AVCodecHlpr::Unit().LibHandle;
    // /nonexistent would fail any real load, so true here shows the call returned on the loaded
    // state without looking at the folder.
    EXPECT_TRUE(LoadFFmpegLibraries("/nonexistent", false));
    EXPECT_EQ(AVCodecHlpr::Unit().LibHandle, handle);
    EXPECT_EQ(AVCodecHlpr::LibName(), "libavcodec.so.59");
}

TEST_F(LibraryBinding, FolderWithoutMyUtilFailsAndUnloadsEverything)
{
    testmedia::TTempDir dir;
    // The error names libmyutil.so, so the loads before it got past the empty folder; whatever
    // they mapped must be undone, as the next lines check.
    EXPECT_FALSE(LoadFFmpegLibraries(dir.Path().c_str(), true));
    EXPECT_EQ(LoadErrMsg.rfind("Load libraray libmyutil.so error: ", 0), 0u) << LoadErrMsg;
    EXPECT_GT(LoadErrMsg.size(), std::string("Load libraray libmyutil.so error: ").size());
    EXPECT_FALSE(FFmpegLoaded);
    EXPECT_TRUE(NothingLoaded());
    // The function pointers are reset too, not only the handles.
    EXPECT_EQ(AVUtilHlpr::av_malloc, nullptr) << "function variables must not outlive their library";

    // A retry from the right folder succeeds.
    EXPECT_TRUE(LoadFFmpegLibraries(ORVELLE_LIBAV_DIR, true)) << LoadErrMsg;
}

TEST_F(LibraryBinding, FileThatIsNoLibraryFailsWithTheLoaderText)
{
    testmedia::TTempDir dir;
    // An empty file under the soname, which the dynamic loader refuses; its own reason text must
    // follow the prefix.
    std::ofstream(dir.File("libavutil.so.57")).close();
    EXPECT_FALSE(LoadFFmpegLibraries(dir.Path().c_str(), true));
    const std::string prefix = "Load libraray libavutil.so.57 error: ";
    ASSERT_EQ(LoadErrMsg.rfind(prefix, 0), 0u) << LoadErrMsg;
    const std::string reason = LoadErrMsg.substr(prefix.size());
    EXPECT_FALSE(reason.empty());
    // The loader's text is passed on as it is, with no period or space added after it.
    EXPECT_NE(reason.back(), '.');
    EXPECT_NE(reason.back(), ' ');
    EXPECT_TRUE(NothingLoaded());
}

TEST_F(LibraryBinding, LibraryLackingAFunctionFailsNamingIt)
{
    // The stub libavutil here lacks av_log_set_callback; the text names it as function@soname.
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
    // LoadErrMsg must start with this; the loader's detail may follow.
    const char* Message;  // start of LoadErrMsg
};

// Test names and messages show the row by its name.
void PrintTo(const TBadLibraryCase& ARow, std::ostream* AOut) { *AOut << ARow.Name; }

class BadAvutil : public LibraryBinding, public ::testing::WithParamInterface<TBadLibraryCase> {};

TEST_P(BadAvutil, IsReallyUnloadedSoALaterLoadCanSucceed)
{
    const TBadLibraryCase& c = GetParam();
    const std::string stub = std::string(c.Dir) + "/libavutil.so.57";
    // Two attempts: the second must give the same text and state, which shows the first left no
    // stub mapped for the loader to reuse.
    for (int attempt = 0; attempt < 2; ++attempt) {
        EXPECT_FALSE(LoadFFmpegLibraries(c.Dir, true));
        EXPECT_EQ(LoadErrMsg.rfind(c.Message, 0), 0u) << LoadErrMsg;
        EXPECT_TRUE(NothingLoaded());
        // RTLD_NOLOAD returns a handle only when the file is mapped already, so non-null means the
        // stub stayed; the reference it takes is dropped at once.
        void* left = dlopen(stub.c_str(), RTLD_NOW | RTLD_NOLOAD);
        EXPECT_EQ(left, nullptr) << "the stub stayed mapped";
        if (left)
            dlclose(left);
    }
    ASSERT_TRUE(LoadFFmpegLibraries(ORVELLE_LIBAV_DIR, true)) << LoadErrMsg;
    // After the bad attempts, FFmpeg's default level still maps to engine level 1, as after a
    // clean first load.
    EXPECT_EQ(FFmpegToEngineLevel(AVUtilHlpr::av_log_get_level()), 1);
}

// WrongMajor's stub sits under the .57 soname yet reports major 58, so the check is on the version
// the library reports, not on its file name.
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

// The FFmpeg libraries that the process has mapped, by soname, each with the files it came from.
const char* const FFmpegSonames[] = {"libavutil.so.57", "libswresample.so.4", "libswscale.so.6", "libavcodec.so.59",
                                     "libavformat.so.59"};

// A library maps several segments, each on its own line, so a set keeps each path once.
std::map<std::string, std::set<std::string>> MappedFFmpegFiles()
{
    std::map<std::string, std::set<std::string>> mapped;
    std::ifstream maps("/proc/self/maps");
    std::string line;
    while (std::getline(maps, line)) {
        // Anonymous and special mappings carry no path and are skipped.
        const size_t slash = line.find('/');
        if (slash == std::string::npos)
            continue;
        // The path runs from the first slash to the line's end.
        const std::string path = line.substr(slash);
        const std::string name = std::filesystem::path(path).filename().string();
        // The system's files carry the whole version after the soname (libavutil.so.57.28.100).
        for (const std::string soname : FFmpegSonames)
            if (name == soname || name.rfind(soname + ".", 0) == 0)
                mapped[soname].insert(path);
    }
    return mapped;
}

// A folder that holds copies of the system's FFmpeg libraries under their sonames, and myutil.
bool FillWithOwnCopies(const testmedia::TTempDir& ADir)
{
    namespace fs = std::filesystem;
    // Each soname comes from the first system folder that has it; a failed copy there is not
    // retried in the next folder.
    for (const char* soname : FFmpegSonames) {
        bool copied = false;
        for (const char* system : {"/usr/lib/x86_64-linux-gnu", "/lib/x86_64-linux-gnu", "/usr/lib64", "/usr/lib"}) {
            std::error_code ec;
            if (fs::exists(fs::path(system) / soname, ec)) {
                fs::copy_file(fs::path(system) / soname, ADir.File(soname), ec);  // the file, not the link
                copied = !ec;
                break;
            }
        }
        // Any soname found in no folder fails the whole fill.
        if (!copied)
            return false;
    }
    std::error_code ec;
    // myutil is only linked, so it still comes from the program library folder.
    fs::create_symlink(fs::path(ORVELLE_LIBAV_DIR) / "libmyutil.so", ADir.File("libmyutil.so"), ec);
    return !ec;
}

// Everything written to the process's standard error while it lives.
class TStderrCapture {
public:
    // The current stderr descriptor is saved first so Restore can put it back.
    explicit TStderrCapture(const std::string& AFile)
        : FFile(AFile), FSaved(::dup(STDERR_FILENO))
    {
        // Flushing first keeps text buffered before the capture out of the file.
        std::fflush(stderr);
        // Descriptor 2 is pointed at the file, and the opened descriptor is then closed because
        // descriptor 2 keeps the file open.
        const int fd = ::open(AFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        ::dup2(fd, STDERR_FILENO);
        ::close(fd);
    }
    ~TStderrCapture() { Restore(); }
    // Restores stderr before reading, so everything written has been flushed into the file and
    // nothing more can reach it.
    std::string Text()
    {
        Restore();
        std::ifstream in(FFile);
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    }

private:
    void Restore()
    {
        // FSaved of -1 marks stderr as restored already, so Text and the destructor may both call
        // this.
        if (FSaved < 0)
            return;
        // The flush sends the stream's buffered text to the file before descriptor 2 points back.
        std::fflush(stderr);
        ::dup2(FSaved, STDERR_FILENO);
        ::close(FSaved);
        FSaved = -1;
    }
    std::string FFile;
    int FSaved;
};

// A load that fails (no myutil in the folder) after the system's FFmpeg was mapped for it, then
// a load from a folder with its own copies: the failed load must leave nothing that the second
// would map again beside its own, or FFmpeg would log through a copy without the engine's callback.
TEST(LibraryBindingAfterAFailure, TheFolderOwnCopiesServeAloneAndLogThroughTheEngine)
{
    // FFmpeg mapped by earlier tests in this process would be reported as leaked, so the test
    // needs a fresh process.
    if (!MappedFFmpegFiles().empty())
        GTEST_SKIP() << "FFmpeg is mapped already: this test needs a process of its own";
    TESTMEDIA_REQUIRE(testmedia::TNoLibraries);
    testmedia::TTempDir media;
    const std::string clip = media.File("clip.avi");
    ASSERT_TRUE(testmedia::MakeClip(clip, 0.5, "96x72:rate=10", "8000:1"));

    TLumoAVConverter conv;
    testmedia::TTempDir withoutMyUtil;
    ASSERT_FALSE(conv.LoadAVLibrary(withoutMyUtil.Path().string(), true));
    EXPECT_EQ(conv.LastErrMsg.rfind("Load libraray libmyutil.so error: ", 0), 0u) << conv.LastErrMsg;
    // Every soname still in the maps is a leak; the first file of each is named.
    for (const auto& [soname, files] : MappedFFmpegFiles())
        ADD_FAILURE() << soname << " stayed mapped after the failed load: " << *files.begin();

    testmedia::TTempDir ownCopies;
    ASSERT_TRUE(FillWithOwnCopies(ownCopies)) << "the system's FFmpeg libraries were not found";
    ASSERT_TRUE(conv.LoadAVLibrary(ownCopies.Path().string(), true)) << conv.LastErrMsg;
    const auto mapped = MappedFFmpegFiles();
    for (const char* soname : FFmpegSonames) {
        const auto found = mapped.find(soname);
        ASSERT_NE(found, mapped.end()) << soname;
        // Exactly one file per soname, and it must be the copy: a second entry means a file from
        // the failed load was mapped beside it.
        EXPECT_EQ(found->second, (std::set<std::string>{ownCopies.File(soname)})) << soname << " mapped twice or from elsewhere";
    }

    std::mutex lock;
    std::vector<std::pair<int, std::string>> lines;
    std::atomic<bool> ended{false};
    conv.SetOnLog([&](int AIndex, TLogLevel, const std::string& AMsg) {
        std::lock_guard l(lock);
        lines.emplace_back(AIndex, AMsg);
    });
    // The terminate event with a negative index is what the wait below takes as the end of the
    // run.
    conv.SetOnTerminate([&](int AIndex, bool) {
        if (AIndex < 0)
            ended = true;
    });
    // Debug level makes FFmpeg write lines both while the file is probed and during the run.
    conv.SetLogLevel(llDebug);
    // Capture starts once the callbacks are set, so any line on stderr came from a library copy
    // that does not log through the engine.
    TStderrCapture capture(media.File("stderr.txt"));
    ASSERT_EQ(conv.AddInputFile(clip, nullptr), 0) << conv.LastErrMsg;
    size_t whileAdded;
    {
        std::lock_guard l(lock);
        // Counted right after adding, under the lock, to show that adding the file logged through
        // the callback.
        whileAdded = lines.size();
    }
    ASSERT_TRUE(conv.SetOutputFile(0, media.File("out.avi"), nullptr)) << conv.LastErrMsg;
    conv.Start(1);
    // Polls every 5 ms for at most 60 s; a missed end fails the check below instead of hanging.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!ended && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    // Waiting for the run's end keeps late lines from coming after the capture is read.
    conv.FFmpegHlprs(0)->WaitForRunEnd();
    const std::string stderrText = capture.Text();
    EXPECT_TRUE(ended.load());
    EXPECT_EQ(stderrText, "") << "FFmpeg's lines bypassed the engine";
    std::lock_guard l(lock);
    EXPECT_GT(whileAdded, 0u) << "no library line while the file was added";
    // Lines tagged with job index 0 count as the run's.
    const bool fromTheRun = std::any_of(lines.begin(), lines.end(), [](const auto& ALine) { return ALine.first == 0; });
    EXPECT_TRUE(fromTheRun) << "no library line of the job's run";
}

TEST(LogLevelMapping, BothWays)
{
    // Engine levels -1 to 3 go to quiet, error, info, debug and trace.
    EXPECT_EQ(EngineToFFmpegLevel(-1), AV_LOG_QUIET);
    EXPECT_EQ(EngineToFFmpegLevel(0), AV_LOG_ERROR);
    EXPECT_EQ(EngineToFFmpegLevel(1), AV_LOG_INFO);
    EXPECT_EQ(EngineToFFmpegLevel(2), AV_LOG_DEBUG);
    EXPECT_EQ(EngineToFFmpegLevel(3), AV_LOG_TRACE);
    // Back from FFmpeg, levels are grouped: panic, fatal and error are 0, and warning, info and
    // verbose are 1; the row with bits from 8 up set still maps to 1, so those bits do not change
    // the level.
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
    // The main thread's control word is expected at this set value, and a new std::thread must
    // report the same.
    EXPECT_EQ(CurrentFPUControlWord(), 0x133F);
    unsigned short onThread = 0;
    std::thread([&] { onThread = CurrentFPUControlWord(); }).join();
    EXPECT_EQ(onThread, 0x133F);
}

TEST(MyUtil, BoundFormattingAndFiles)
{
    ASSERT_TRUE(LoadFFmpegLibraries(ORVELLE_LIBAV_DIR, true)) << LoadErrMsg;
    char buf[8];
    // my_snprintf keeps to the buffer: 8 bytes hold 7 characters and the terminator, so
    // "abcdef-42" becomes "abcdef-".
    MyUtilHlpr::my_snprintf(buf, sizeof buf, "%s-%d", "abcdef", 42);
    EXPECT_STREQ(buf, "abcdef-");
    testmedia::TTempDir dir;
    MyFile* f = MyUtilHlpr::my_fopen(dir.File("x.log").c_str(), "w");
    ASSERT_NE(f, nullptr);
    MyUtilHlpr::my_fprintf(f, "%s %.2f\n", "pass", 1.5);
    MyUtilHlpr::my_fclose(f);
    f = MyUtilHlpr::my_fopen(dir.File("x.log").c_str(), "r");
    ASSERT_NE(f, nullptr);
    // The size comes from seeking to the end and reading the position; the whole file is then read
    // back from the start.
    MyUtilHlpr::my_fseek(f, 0, SEEK_END);
    const long size = MyUtilHlpr::my_ftell(f);
    MyUtilHlpr::my_fseek(f, 0, SEEK_SET);
    std::string text(size, '\0');
    EXPECT_EQ(MyUtilHlpr::my_fread(text.data(), 1, size, f), static_cast<size_t>(size));
    MyUtilHlpr::my_fclose(f);
    EXPECT_EQ(text, "pass 1.50\n");
    // This test is not under the fixture, so it unloads itself.
    UnloadFFmpegLibraries();
}

}  // namespace
