// A disk that fills while a job writes: the job ends unfinished with a line that gives the
// system's reason, whether the room runs out in the middle of the file or only at its end (the
// index of an MP4, written last); a file kept at the output name stays as it was, the hidden file
// written in its place goes, and a new output that no player could open is not left behind.
#include <gtest/gtest.h>

#include <sys/resource.h>

#include <algorithm>
#include <csignal>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "tests/engine/RunFixtures.h"
#include "tests/engine/Targets.h"

namespace {

namespace fs = std::filesystem;
using runtest::Leftovers;
using targets::TTarget;

// The largest file this process may write, for a scope (0: no limit): a write past it fails with
// EFBIG as one on a full disk fails with ENOSPC, where no small file system can be mounted. SIGXFSZ
// is ignored meanwhile, so that the write fails rather than the process.
class TFileSizeLimit {
public:
    explicit TFileSizeLimit(std::uintmax_t ABytes)
    {
        if (ABytes == 0)
            return;
        ::getrlimit(RLIMIT_FSIZE, &FSaved);
        FPrevious = std::signal(SIGXFSZ, SIG_IGN);
        rlimit limit = FSaved;
        limit.rlim_cur = static_cast<rlim_t>(ABytes);
        FSet = ::setrlimit(RLIMIT_FSIZE, &limit) == 0;
        EXPECT_TRUE(FSet) << "no file size limit";
    }
    ~TFileSizeLimit()
    {
        if (FSet)
            ::setrlimit(RLIMIT_FSIZE, &FSaved);
        if (FPrevious != SIG_ERR)
            std::signal(SIGXFSZ, FPrevious);
    }
    TFileSizeLimit(const TFileSizeLimit&) = delete;
    TFileSizeLimit& operator=(const TFileSizeLimit&) = delete;

private:
    rlimit FSaved{};
    bool FSet = false;
    void (*FPrevious)(int) = SIG_ERR;
};

std::string Contents(const std::string& APath)
{
    std::ifstream in(APath, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// How a conversion ended: its verdict, its error lines, and what the zero-thread mode raised.
struct TOutcome {
    bool Terminated = false;
    bool Finished = false;
    std::string Errors;
    std::vector<std::string> Raised;
};

// Converts AInput into AOutput with the settings of ATarget (AThreads 0: the zero-thread mode),
// with the files of this process limited to ALimit bytes (0: no limit), and frees the job.
TOutcome Convert(const std::string& AInput, const std::string& AOutput, const TTarget& ATarget, int AThreads,
                 std::uintmax_t ALimit, const std::string& ARecord = "")
{
    TOutcome outcome;
    runtest::TRunner run;
    if (!ARecord.empty())
        run.Converter.SetReplacementRecord(ARecord);
    TOutputOptions opts = targets::ProgramOptions(ATarget);
    if (run.AddJob(AInput, "", AOutput, opts) != 0) {
        outcome.Errors = run.LastErrMsg;
        return outcome;
    }
    {
        const TFileSizeLimit limit(ALimit);
        outcome.Terminated = run.RunAll(AThreads);
        run.Converter.ClearInputFiles();  // frees the job, as Remove does: its output is settled
    }
    outcome.Finished = run.FinishedOf(0);
    std::lock_guard lock(run.FLock);
    for (const auto& l : run.Logs)
        if (l.Index == 0 && l.Level == llError)
            outcome.Errors += l.Msg + "\n";
    outcome.Raised = run.Errors;
    return outcome;
}

struct TFullDiskClip : testmedia::TClipMedia {
    TFullDiskClip() : TClipMedia("clip.mkv", 2.0, "320x240:rate=25", "44100:2", "-c:v libx264 -c:a flac") {}
};

class FullDiskTest : public testlibs::TMediaFixture<TFullDiskClip>, public ::testing::WithParamInterface<TTarget> {};

// Where the room runs out, for which output, in which mode. A file's byte stream holds 256 KiB, so
// that an output smaller than that meets the limit at its trailer's flush wherever the limit lies;
// the disc targets' outputs are larger and meet it half-way in their packets.
struct TShortfall {
    const char* Name;
    bool AtTheEnd;  // 4 KB short of the whole file (its trailer), else half of it
    bool OverAKeptFile;
    int Threads;
};

const TShortfall Shortfalls[] = {
    {"a new file short at its end", true, false, 1},
    {"a new file short in its middle", false, false, 1},
    {"a kept file's replacement short at its end", true, true, 1},
    {"a kept file's replacement short in its middle", false, true, 1},
    {"a new file short at its end, zero-thread mode", true, false, 0},
    {"a kept file's replacement short in its middle, zero-thread mode", false, true, 0},
};

const std::string OldContents = "the user's own file, kept until a finished run replaces it";

TEST_P(FullDiskTest, AFullDiskEndsTheJobUnfinishedAndKeepsTheUsersFile)
{
    const TTarget& t = GetParam();
    testmedia::TTempDir out, settings;
    const std::string name = std::string("clip(new)") + t.Suffix;
    const std::string output = out.File(name);
    const std::string record = settings.File("replacing");

    // The whole file's size, from one conversion with room enough.
    const TOutcome whole = Convert(Media().Clip, output, t, 1, 0);
    ASSERT_TRUE(whole.Finished) << whole.Errors;
    const std::uintmax_t size = fs::file_size(output);
    fs::remove(output);

    for (const TShortfall& s : Shortfalls) {
        SCOPED_TRACE(s.Name);
        if (s.OverAKeptFile)
            std::ofstream(output, std::ios::binary) << OldContents;
        const std::uintmax_t limit = s.AtTheEnd ? size - 4096 : size / 2;
        const TOutcome o = Convert(Media().Clip, output, t, s.Threads, limit, s.OverAKeptFile ? record : "");
        ASSERT_TRUE(o.Terminated);
        EXPECT_FALSE(o.Finished) << o.Errors;
        EXPECT_NE(o.Errors.find("File too large"), std::string::npos) << o.Errors;
        EXPECT_EQ(Leftovers(out.Path(), {name}), std::vector<std::string>{});
        if (s.OverAKeptFile) {
            EXPECT_TRUE(Contents(output) == OldContents) << fs::file_size(output);
            EXPECT_FALSE(fs::exists(record)) << Contents(record);
        } else if (fs::exists(output)) {
            EXPECT_GT(runtest::PacketCount(output, "v:0"), 0) << "a file left under the user's name plays";
        }
        fs::remove(output);
    }
}

INSTANTIATE_TEST_SUITE_P(ConverterTargets, FullDiskTest, ::testing::ValuesIn(targets::Targets),
                         [](const auto& AInfo) { return std::string(AInfo.param.Name); });

using targets::TargetNamed;

class FullDeviceTest : public testlibs::TMediaFixture<TFullDiskClip> {};

// A device that is always full: the line gives the system's reason, after the tool's text where it
// has one (a packet's), in either mode; the device itself is left alone. A DVD's output fills the
// byte stream's buffer (256 KiB for a file) before its end, so that its packets meet the full
// device; a small AVI meets it at its trailer.
TEST_F(FullDeviceTest, AWriteToAFullDeviceSaysTheDeviceIsFull)
{
    if (!fs::is_character_file("/dev/full"))
        GTEST_SKIP() << "no /dev/full";
    const struct {
        const char* Name;
        const TTarget& Target;
        int Threads;
        const char* Line;
    } cases[] = {
        {"avi, worker thread", TargetNamed("avi"), 1, "Could not write the end of output file #0: No space left on device"},
        {"dvd, zero-thread mode", TargetNamed("dvd"), 0,
         "av_interleaved_write_frame(): Error while opening file (No space left on device)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        TTarget target = c.Target;
        const auto settings = target.Settings;
        target.Settings = [&](TOutputOptions& AOptions) {
            if (settings)
                settings(AOptions);
            AOptions.FileFormat = c.Target.Name;
        };
        const TOutcome o = Convert(Media().Clip, "/dev/full", target, c.Threads, 0);
        ASSERT_TRUE(o.Terminated);
        EXPECT_FALSE(o.Finished);
        EXPECT_EQ(o.Errors, std::string(c.Line) + "\n");
        if (c.Threads == 0) {
            EXPECT_EQ(o.Raised, std::vector<std::string>{c.Line});
        }
        EXPECT_TRUE(fs::is_character_file("/dev/full")) << "the device is not the job's to remove";
    }
}

}  // namespace
