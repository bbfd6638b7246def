// One record of hidden replacement files, shared by writers that run at once (two converter
// processes on one home, two converters in one process): no line is lost and none comes back,
// and a start tidies only what no running converter may still be writing.
#include <gtest/gtest.h>

#include <algorithm>
#include <deque>
#include <filesystem>
#include <fstream>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "engine/job/ReplacementRecord.h"
#include "tests/common/TestMedia.h"

namespace {

namespace fs = std::filesystem;

constexpr int Replacements = 500;

std::vector<std::string> RecordLines(const std::string& ARecord)
{
    std::vector<std::string> lines;
    std::ifstream in(ARecord, std::ios::binary);
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

std::vector<std::string> HiddenFiles(const fs::path& AFolder)
{
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(AFolder))
        if (IsReplacementFileName(entry.path().filename().string()))
            names.push_back(entry.path().filename().string());
    return names;
}

// AReplacements replacements of AKept, a few of them live at a time, as jobs that overlap: each
// new hidden file is noted, every live one must still be on record, and the oldest is settled
// and struck off. The number of times a live file was missing from the record.
int ReplaceOften(TReplacementRecord& ARecord, const std::string& AKept)
{
    int missing = 0;
    std::deque<std::string> live;
    const auto settleOldest = [&] {
        ::unlink(live.front().c_str());
        ARecord.Remove(live.front());
        live.pop_front();
    };
    for (int i = 0; i < Replacements; ++i) {
        std::string hidden;
        if (!CreateReplacementFile(AKept, 0644, &ARecord, hidden))
            return Replacements;
        live.push_back(hidden);
        const std::vector<std::string> lines = RecordLines(ARecord.RecordFile());
        for (const std::string& path : live)
            missing += std::count(lines.begin(), lines.end(), path) == 1 ? 0 : 1;
        if (live.size() > 3)
            settleOldest();
    }
    while (!live.empty())
        settleOldest();
    return missing;
}

// A writer in a process of its own, which starts once the pipe AGo has been closed; its exit
// code is what ReplaceOften counted (capped).
pid_t StartWriterProcess(const std::string& ARecord, const std::string& AKept, const int (&AGo)[2])
{
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::close(AGo[1]);
        char c;
        while (::read(AGo[0], &c, 1) > 0) {
        }
        TReplacementRecord record(ARecord);
        ::_exit(std::min(ReplaceOften(record, AKept), 100));
    }
    return pid;
}

struct TWriters {
    const char* Name;
    bool Processes;
};

void PrintTo(const TWriters& AWriters, std::ostream* AOut) { *AOut << AWriters.Name; }

class ReplacementRecordWriters : public ::testing::TestWithParam<TWriters> {};

TEST_P(ReplacementRecordWriters, LoseNoLineAndLeaveNothingOnceAllHaveEnded)
{
    testmedia::TTempDir settings, out;
    const std::string record = settings.File("replacing");
    const std::string kept[] = {out.File("first(new).avi"), out.File("second(new).avi")};
    for (const std::string& k : kept)
        std::ofstream(k) << "kept";
    int missing[2] = {0, 0};
    if (GetParam().Processes) {
        int go[2];
        ASSERT_EQ(::pipe(go), 0);
        pid_t pids[2];
        for (int w = 0; w < 2; ++w)
            pids[w] = StartWriterProcess(record, kept[w], go);
        ::close(go[0]);
        ::close(go[1]);  // both start together
        for (int w = 0; w < 2; ++w) {
            ASSERT_GT(pids[w], 0);
            int status = 0;
            ASSERT_EQ(::waitpid(pids[w], &status, 0), pids[w]);
            ASSERT_TRUE(WIFEXITED(status));
            missing[w] = WEXITSTATUS(status);
        }
    } else {
        TReplacementRecord first(record), second(record);
        TReplacementRecord* records[] = {&first, &second};
        std::vector<std::thread> threads;
        for (int w = 0; w < 2; ++w)
            threads.emplace_back([&, w] { missing[w] = ReplaceOften(*records[w], kept[w]); });
        for (std::thread& t : threads)
            t.join();
    }
    EXPECT_EQ(missing[0], 0);
    EXPECT_EQ(missing[1], 0);
    EXPECT_FALSE(fs::exists(record)) << RecordLines(record).size() << " lines left";
    EXPECT_EQ(HiddenFiles(out.Path()), std::vector<std::string>{});
}

INSTANTIATE_TEST_SUITE_P(Record, ReplacementRecordWriters,
                         ::testing::Values(TWriters{"TwoProcesses", true}, TWriters{"TwoConvertersInOneProcess", false}),
                         [](const auto& AInfo) { return std::string(AInfo.param.Name); });

// A start tidies a record only when no record of a running converter holds it: while one does,
// every recorded file may be one that a job is writing.
TEST(ReplacementRecordTidy, LeavesTheFilesOfARunningConverterAndRemovesThemOnceItHasGone)
{
    testmedia::TTempDir settings, out;
    const std::string record = settings.File("replacing");
    const std::string kept = out.File("clip(new).avi");
    std::ofstream(kept) << "kept";
    std::string hidden;
    {
        TReplacementRecord running(record);
        ASSERT_TRUE(CreateReplacementFile(kept, 0644, &running, hidden));
        RemoveRecordedReplacements(record);
        EXPECT_TRUE(fs::exists(hidden));
        EXPECT_EQ(RecordLines(record), std::vector<std::string>{hidden});
    }  // gone without settling its file, as a killed converter goes
    RemoveRecordedReplacements(record);
    EXPECT_FALSE(fs::exists(hidden));
    EXPECT_FALSE(fs::exists(record));
    EXPECT_TRUE(fs::exists(kept));
}

}  // namespace
