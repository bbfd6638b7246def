// An output name that already holds a file: the file stays as it was until the job has finished
// writing its replacement, whatever else happens to the job, and a replacement that cannot take
// the name ends the job unfinished with the reason; a stopped run closes a playable output without
// waiting for what its encoders still hold, and leaves no file where it wrote no media.
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
#include <string>

#include "tests/engine/RunFixtures.h"

namespace {

namespace fs = std::filesystem;
using runtest::Leftovers;
using namespace std::chrono_literals;

const std::string OldContents = "the user's own file, kept until a finished run replaces it";

std::string Contents(const std::string& APath)
{
    std::ifstream in(APath, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// 3 s, so that a job read at the input's own pace is still running when it is stopped.
struct TReplaceMedia : testmedia::TClipMedia {
    TReplaceMedia() : TClipMedia("clip.mp4", 3, "320x240:rate=25", "48000:2") {}
};

class OutputReplaceTest : public testlibs::TMediaFixture<TReplaceMedia> {
protected:
    void SetUpWithMedia() override
    {
        Existing = Out.File("clip(new).avi");
        std::ofstream(Existing, std::ios::binary) << OldContents;
    }
    std::string Clip() const { return Media().Clip; }

    testmedia::TTempDir Out;
    std::string Existing;
};

TEST_F(OutputReplaceTest, TheExistingFileStaysUntilItsJobHasFinished)
{
    enum class TEnd { Finished, StoppedBeforeStart, StoppedWhileRunning, Failed, Removed };
    const struct {
        const char* Name;
        TEnd End;
    } cases[] = {
        {"finished", TEnd::Finished},
        {"stopped before its start", TEnd::StoppedBeforeStart},
        {"stopped while running", TEnd::StoppedWhileRunning},
        {"failed", TEnd::Failed},
        {"removed unstarted", TEnd::Removed},
    };
    testmedia::TTempDir settings;
    const std::string record = settings.File("replacing");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        std::ofstream(Existing, std::ios::binary | std::ios::trunc) << OldContents;
        runtest::TRunner run;
        run.Converter.SetReplacementRecord(record);
        const bool paced = c.End == TEnd::StoppedWhileRunning;
        const int index = run.Add(Clip(), Existing, "", paced ? "re=1" : "");
        ASSERT_EQ(index, 0) << run.LastErrMsg;
        // Set up, not yet run: nothing of the existing file is touched.
        EXPECT_EQ(Contents(Existing), OldContents);
        EXPECT_TRUE(run.Converter.JobState(0).InPlaceOfKeptFile);
        // The hidden file that takes the job's output is on record, by its full name.
        const std::vector<std::string> hidden = Leftovers(Out.Path(), {"clip(new).avi"});
        ASSERT_EQ(hidden.size(), 1u);
        EXPECT_EQ(Contents(record), Out.File(hidden[0]) + "\n");

        switch (c.End) {
        case TEnd::Finished:
            ASSERT_TRUE(run.RunAll(1));
            break;
        case TEnd::StoppedBeforeStart:
            run.Converter.Stop();
            run.Converter.Start(1);
            break;
        case TEnd::StoppedWhileRunning:
            run.Converter.Start(1);
            ASSERT_TRUE(run.WaitForProgress(0));
            run.Converter.Stop();
            ASSERT_TRUE(run.WaitForTerminations(1));
            break;
        case TEnd::Failed:
            run.Converter.FFmpegHlprs(0)->TestRunBody = [](TCustomFFmpegHlpr&) {
                throw FFMpegException("the encoder gave up");
            };
            ASSERT_TRUE(run.RunAll(1));
            break;
        case TEnd::Removed:
            run.Converter.RemoveInputFile(0);
            break;
        }
        if (c.End != TEnd::Removed) {
            // Still so after the run, for the program that reads the job's end.
            EXPECT_TRUE(run.Converter.JobState(0).InPlaceOfKeptFile);
            run.Converter.ClearInputFiles();  // the job's clean-up is done once it is freed
        }

        if (c.End == TEnd::Finished) {
            EXPECT_TRUE(run.FinishedOf(0));
            EXPECT_NE(Contents(Existing), OldContents);
            EXPECT_NEAR(testmedia::ProbeDuration(Existing), 3.0, 0.3);
        } else {
            EXPECT_FALSE(run.FinishedOf(0));
            EXPECT_EQ(Contents(Existing), OldContents);
        }
        EXPECT_EQ(Leftovers(Out.Path(), {"clip(new).avi"}), std::vector<std::string>{});
        // Renamed or removed, the file is struck off: the record goes with its last line.
        EXPECT_FALSE(fs::exists(record));
    }
}

// Calls AAction once, on the job's own thread, at the first progress report of ARun's job: the run
// is under way and its output not yet settled (the last report comes before the output closes).
void AtFirstReport(runtest::TRunner& ARun, std::function<void()> AAction)
{
    auto done = std::make_shared<std::atomic<bool>>(false);
    ARun.Converter.SetOnProgress([done, AAction](int, int, int, int, float, float, int64_t, int) {
        if (!done->exchange(true))
            AAction();
    });
}

// The error lines of ARun's job 0.
std::string ErrorLines(runtest::TRunner& ARun)
{
    std::lock_guard lock(ARun.FLock);
    std::string lines;
    for (const auto& l : ARun.Logs)
        if (l.Index == 0 && l.Level == llError)
            lines += l.Msg + "\n";
    return lines;
}

// The hidden file that the job writes cannot take the kept file's name at the end: the job ends
// unfinished with a line that names the file and the system's reason, and the kept file, or what
// stands under its name, stays as it was. The converted file stays where it still is whole.
TEST_F(OutputReplaceTest, AReplacementThatCannotTakeItsNameEndsUnfinished)
{
    enum class TBreak { HiddenRemoved, HiddenTakenByAnother, NameMadeAFolder };
    const struct {
        const char* Name;
        TBreak Break;
        const char* Reason;
    } cases[] = {
        {"hidden file removed", TBreak::HiddenRemoved, "' is gone: No such file or directory"},
        {"hidden name taken by another file", TBreak::HiddenTakenByAnother, "' has been replaced by another file"},
        {"output name made a folder", TBreak::NameMadeAFolder, "with the converted file: Is a directory"},
    };
    testmedia::TTempDir settings;
    const std::string record = settings.File("replacing");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        fs::remove_all(Existing);
        std::ofstream(Existing, std::ios::binary) << OldContents;
        runtest::TRunner run;
        run.Converter.SetReplacementRecord(record);
        ASSERT_EQ(run.Add(Clip(), Existing), 0) << run.LastErrMsg;
        const std::vector<std::string> names = Leftovers(Out.Path(), {"clip(new).avi"});
        ASSERT_EQ(names.size(), 1u);
        const std::string hidden = Out.File(names[0]);
        AtFirstReport(run, [&] {
            switch (c.Break) {
            case TBreak::HiddenRemoved: fs::remove(hidden); break;
            case TBreak::HiddenTakenByAnother:
                fs::remove(hidden);
                std::ofstream(hidden, std::ios::binary) << "another program's file";
                break;
            case TBreak::NameMadeAFolder:
                fs::remove(Existing);
                fs::create_directory(Existing);
                std::ofstream(Existing + "/inside", std::ios::binary) << OldContents;
                break;
            }
        });
        ASSERT_TRUE(run.RunAll(1));
        EXPECT_FALSE(run.FinishedOf(0));
        const std::string errors = ErrorLines(run);
        EXPECT_NE(errors.find("Could not replace '" + Existing + "'"), std::string::npos) << errors;
        EXPECT_NE(errors.find(c.Reason), std::string::npos) << errors;
        run.Converter.ClearInputFiles();
        switch (c.Break) {
        case TBreak::HiddenRemoved:
            EXPECT_EQ(Contents(Existing), OldContents);
            EXPECT_EQ(Leftovers(Out.Path(), {"clip(new).avi"}), std::vector<std::string>{});
            break;
        case TBreak::HiddenTakenByAnother:
            EXPECT_EQ(Contents(Existing), OldContents);
            EXPECT_EQ(Contents(hidden), "another program's file");
            break;
        case TBreak::NameMadeAFolder:
            EXPECT_EQ(Contents(Existing + "/inside"), OldContents);
            EXPECT_EQ(std::distance(fs::directory_iterator(Existing), fs::directory_iterator()), 1);
            // The whole conversion is kept where the line says, and no start removes it.
            EXPECT_NE(errors.find("the converted file is kept as '" + hidden + "'"), std::string::npos) << errors;
            EXPECT_NEAR(testmedia::ProbeDuration(hidden), 3.0, 0.3);
            TLumoAVConverter::RemoveRecordedReplacements(record);
            EXPECT_TRUE(fs::exists(hidden));
            break;
        }
        EXPECT_FALSE(fs::exists(record)) << "the record names nothing once the job has ended";
        fs::remove(hidden);
    }
}

// A stopped job whose output got no media (no packet, or no picture of an input that has one)
// leaves no file under the output name, however much of a header it wrote; a kept file stays as
// it was. Stopped once pictures have reached the encoder, the file holds them, with the sound,
// even where the encoder had given none yet (libx264 looks ahead by dozens of pictures).
TEST_F(OutputReplaceTest, AStoppedJobKeepsAFileOnlyWithItsMedia)
{
    enum class TStop { BeforeTheFirstPacket, AtTheFirstReport };
    const struct {
        const char* Name;
        const char* Output;
        TStop Stop;
    } cases[] = {
        {"new MP4 stopped before its first packet", "stopped.mp4", TStop::BeforeTheFirstPacket},
        {"new AVI stopped before its first packet", "stopped.avi", TStop::BeforeTheFirstPacket},
        {"replacement stopped before its first packet", "clip(new).avi", TStop::BeforeTheFirstPacket},
        {"new MP4 stopped at its first report", "stopped.mp4", TStop::AtTheFirstReport},
        {"new AVI stopped at its first report", "stopped.avi", TStop::AtTheFirstReport},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        const std::string out = Out.File(c.Output);
        runtest::TRunner run;
        const bool paced = c.Stop == TStop::AtTheFirstReport;
        ASSERT_EQ(run.Add(Clip(), out, "", paced ? "re=1" : ""), 0) << run.LastErrMsg;
        TCustomFFmpegHlpr* job = run.Converter.FFmpegHlprs(0);
        if (paced) {
            AtFirstReport(run, [job] { job->Stop(); });
        } else {
            // The stream mapping is logged once the output's streams are set, before the header.
            run.Converter.SetOnLog([&run, job](int AIndex, TLogLevel ALevel, const std::string& AMsg) {
                if (AMsg == "Stream mapping:")
                    job->Stop();
                std::lock_guard lock(run.FLock);
                run.Logs.push_back({AIndex, ALevel, AMsg});
            });
        }
        run.Converter.Start(1);
        ASSERT_TRUE(run.WaitForTerminations(1));
        EXPECT_FALSE(run.FinishedOf(0));
        ASSERT_TRUE(run.HasLog("Stream mapping:", llInfo)) << run.AllLogs();
        run.Converter.ClearInputFiles();
        if (out == Existing) {
            EXPECT_EQ(Contents(Existing), OldContents);
        } else if (!paced) {
            EXPECT_FALSE(fs::exists(out));
        } else {
            const testmedia::TProbeView view = testmedia::ProbeView(out, "codec_type,nb_read_packets", "duration", true);
            EXPECT_GT(testmedia::TProbeView::Number(view.Stream("video", "nb_read_packets")), 0);
            EXPECT_GT(testmedia::TProbeView::Number(view.Stream("audio", "nb_read_packets")), 0);
            EXPECT_LT(testmedia::TProbeView::Number(view.OfFormat("duration")), 3.0);
            std::string errors;
            testmedia::Run("ffmpeg -v error -i " + testmedia::Quote(out) + " -f null - 2>&1", &errors);
            EXPECT_EQ(errors, "");
        }
        EXPECT_EQ(Leftovers(Out.Path(), {"clip(new).avi", c.Output}), std::vector<std::string>{});
        fs::remove(Out.File("stopped.mp4"));
        fs::remove(Out.File("stopped.avi"));
    }
}

// A record that cannot be written (its folder is gone) costs the note, never the conversion.
TEST_F(OutputReplaceTest, ARecordThatCannotBeWrittenStillLetsTheJobReplace)
{
    const std::string record = Out.File("missing-folder/replacing");
    runtest::TRunner run;
    run.Converter.SetReplacementRecord(record);
    EXPECT_EQ(run.Converter.ReplacementRecord(), record);
    ASSERT_EQ(run.Add(Clip(), Existing), 0) << run.LastErrMsg;
    ASSERT_TRUE(run.RunAll(1));
    run.Converter.ClearInputFiles();
    EXPECT_TRUE(run.FinishedOf(0));
    EXPECT_NE(Contents(Existing), OldContents);
    EXPECT_EQ(Leftovers(Out.Path(), {"clip(new).avi"}), std::vector<std::string>{});
}

// What a killed run left: only a regular file that the record names by its full path and that
// still bears the hidden name goes; everything else stays as it was.
TEST_F(OutputReplaceTest, TheNextStartRemovesOnlyWhatTheRecordNames)
{
    const struct {
        const char* Name;
        const char* File;  // in the output folder
        bool Recorded;
        bool Link;  // a symbolic link to a file outside, not a file
        bool Removed;
    } cases[] = {
        {"a recorded hidden file", ".clip(new).avi.part-aB3xZ9", true, false, true},
        {"a hidden file not on record", ".clip(new).avi.part-Qq7Rr2", false, false, false},
        {"a recorded file of another name", "clip(new).avi.part-aB3xZ9", true, false, false},
        {"a recorded name with five letters", ".clip(new).avi.part-aB3xZ", true, false, false},
        {"a recorded name with a sign among the letters", ".clip(new).avi.part-aB3x-9", true, false, false},
        {"a recorded hidden name that is a link", ".clip(new).avi.part-L1nk00", true, true, false},
    };
    testmedia::TTempDir settings, outside;
    const std::string target = outside.File("target");
    std::ofstream(target, std::ios::binary) << "outside";
    std::string lines;
    for (const auto& c : cases) {
        const std::string path = Out.File(c.File);
        if (c.Link)
            fs::create_symlink(target, path);
        else
            std::ofstream(path, std::ios::binary) << c.Name;
        if (c.Recorded)
            lines += path + "\n";
    }
    // A relative line names nothing, whatever the current folder.
    lines += std::string(cases[1].File) + "\n";
    const std::string record = settings.File("replacing");
    std::ofstream(record, std::ios::binary) << lines;

    TLumoAVConverter::RemoveRecordedReplacements(record);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        EXPECT_EQ(fs::exists(fs::symlink_status(Out.File(c.File))), !c.Removed);
    }
    EXPECT_EQ(Contents(Existing), OldContents);
    EXPECT_EQ(Contents(target), "outside");
    EXPECT_FALSE(fs::exists(record));
}

TEST_F(OutputReplaceTest, ANewNameIsStillCreatedAtOnce)
{
    runtest::TRunner run;
    const std::string fresh = Out.File("fresh.avi");
    ASSERT_EQ(run.Add(Clip(), fresh), 0) << run.LastErrMsg;
    EXPECT_FALSE(run.Converter.JobState(0).InPlaceOfKeptFile);
    ASSERT_TRUE(fs::exists(fresh));
    EXPECT_EQ(fs::file_size(fresh), 0u);
    EXPECT_EQ(Leftovers(Out.Path(), {"clip(new).avi", "fresh.avi"}), std::vector<std::string>{});
}

TEST_F(OutputReplaceTest, AFolderThatTakesNoNewFileLeavesTheExistingOneAlone)
{
    if (::geteuid() == 0)
        GTEST_SKIP() << "the superuser writes into any folder";
    fs::permissions(Out.Path(), fs::perms::owner_write, fs::perm_options::remove);
    runtest::TRunner run;
    EXPECT_EQ(run.Add(Clip(), Existing), -1);
    fs::permissions(Out.Path(), fs::perms::owner_write, fs::perm_options::add);
    EXPECT_EQ(Contents(Existing), OldContents);
}

// A stop ends the run with what is written: the frames the encoders still hold (libx264 looks
// ahead by dozens of pictures) are dropped, and the output closes playable.
TEST_F(OutputReplaceTest, AStoppedRunClosesAPlayableOutput)
{
    for (const char* codec : {"libx264", "mpeg4"}) {
        SCOPED_TRACE(codec);
        runtest::TRunner run;
        const std::string out = Out.File(std::string("stopped-") + codec + ".mp4");
        ASSERT_EQ(run.Add(Clip(), out, std::string("vcodec=") + codec, "re=1"), 0) << run.LastErrMsg;
        run.Converter.Start(1);
        ASSERT_TRUE(run.WaitForProgress(0));
        run.Converter.Stop();
        ASSERT_TRUE(run.WaitForTerminations(1, 20s));  // a watchdog only
        run.Converter.ClearInputFiles();
        EXPECT_FALSE(run.FinishedOf(0));
        const double seconds = testmedia::ProbeDuration(out);
        EXPECT_GT(seconds, 0.0);
        EXPECT_LT(seconds, 3.0);
        std::string errors;
        testmedia::Run("ffmpeg -v error -i " + testmedia::Quote(out) + " -f null - 2>&1", &errors);
        EXPECT_EQ(errors, "");
    }
}

}  // namespace
