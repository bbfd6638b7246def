// A timestamp damaged to lie hours away (a flipped bit of a recording, a broken index entry) is
// set right or dropped, not obeyed: the job ends as soon as with the whole file, with the whole
// file's output; what no rule can tell from a real jump repeats no picture past the input's end.
// And however long one step of a job takes (a picture repeated over a long gap), a stop or the
// converter's end ends it at once, and the progress reports keep coming meanwhile.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>

#include "tests/engine/RunFixtures.h"

namespace {

using TClock = std::chrono::steady_clock;

double SecondsSince(TClock::time_point AStart) { return std::chrono::duration<double>(TClock::now() - AStart).count(); }

using testmedia::Bytes;
using testmedia::WriteBytes;

// ---- the clips, as users' files come ----

const char* const kSound = "-f lavfi -i sine=frequency=440:sample_rate=48000:duration=8 -ac 2 -c:a aac ";

// An 8 s H.264 + AAC recording: "camera.ts" with its clock from 1.4 s, as a camcorder's;
// "broadcast.ts" with the clock of a broadcast, 10 h on, where bit 31 of a timestamp is set;
// "phone.mp4" with variable timing (a picture missing now and then) and reordered pictures, so
// that its sample tables have many entries.
std::string Clean(const std::string& AName)
{
    return testmedia::Clips().Clip(AName, [&](const std::string& APath) {
        const std::string picture = "-f lavfi -i testsrc=size=320x240:rate=25:duration=8 ";
        const std::string h264 = "-c:v libx264 -preset veryfast ";
        if (AName == "camera.ts")
            return testmedia::MakeMedia(APath, picture + kSound + h264);
        if (AName == "broadcast.ts")
            return testmedia::MakeMedia(APath, picture + kSound + h264 + "-output_ts_offset 36000");
        if (AName == "phone.mp4")
            return testmedia::MakeMedia(APath, picture + kSound + "-vf \"select='not(eq(mod(n,7),3))'\" -fps_mode vfr " +
                                                   h264);
        return false;
    });
}

// A 33-bit timestamp of a PES header (5 bytes from AAt), read and written.
int64_t PesTime(const std::string& AData, size_t AAt)
{
    const auto b = [&](size_t i) { return static_cast<int64_t>(static_cast<unsigned char>(AData[AAt + i])); };
    return ((b(0) >> 1) & 7) << 30 | b(1) << 22 | (b(2) >> 1) << 15 | b(3) << 7 | b(4) >> 1;
}

void SetPesTime(std::string& AData, size_t AAt, int64_t AValue)
{
    AData[AAt] = static_cast<char>((AData[AAt] & 0xF1) | ((AValue >> 29) & 0x0E));
    AData[AAt + 1] = static_cast<char>(AValue >> 22);
    AData[AAt + 2] = static_cast<char>(((AValue >> 14) & 0xFE) | 1);
    AData[AAt + 3] = static_cast<char>(AValue >> 7);
    AData[AAt + 4] = static_cast<char>(((AValue << 1) & 0xFE) | 1);
}

// Bit 31 of the PTS, the DTS or both flipped in the 40th video PES header that carries both (about
// 2 s in), as byte damage of a reception sets it.
bool DamageTs(std::string& AData, const std::string& AField)
{
    int seen = 0;
    for (size_t at = 0; at + 188 <= AData.size(); at += 188) {
        const auto u = [&](size_t i) { return static_cast<unsigned char>(AData[at + i]); };
        if (u(0) != 0x47 || !(u(1) & 0x40))
            continue;
        size_t pes = 4 + ((u(3) & 0x20) ? 1 + u(4) : 0);
        const bool video = pes + 14 <= 188 && u(pes) == 0 && u(pes + 1) == 0 && u(pes + 2) == 1 &&
                           (u(pes + 3) & 0xF0) == 0xE0;
        if (!video || (u(pes + 7) >> 6) != 3 || seen++ < 40)
            continue;
        for (const size_t field : {at + pes + 9, at + pes + 14})
            if (AField == "both" || (AField == "pts") == (field == at + pes + 9))
                SetPesTime(AData, field, PesTime(AData, field) ^ (int64_t{1} << 31));
        return true;
    }
    return false;
}

uint32_t Be32(const std::string& AData, size_t AAt)
{
    uint32_t v = 0;
    for (size_t i = 0; i < 4; ++i)
        v = v << 8 | static_cast<unsigned char>(AData[AAt + i]);
    return v;
}

void SetBe32(std::string& AData, size_t AAt, uint32_t AValue)
{
    for (size_t i = 0; i < 4; ++i)
        AData[AAt + i] = static_cast<char>(AValue >> (24 - 8 * i));
}

// The video track's box ABox ("ctts", "stts") of an MP4: where its entries begin; 0 when none.
size_t VideoTable(const std::string& AData, const std::string& ABox)
{
    size_t found = 0;
    bool video = false;
    const std::function<void(size_t, size_t)> walk = [&](size_t AFrom, size_t ATo) {
        for (size_t at = AFrom; at + 8 <= ATo;) {
            const size_t size = Be32(AData, at);
            const std::string type = AData.substr(at + 4, 4);
            if (size < 8 || at + size > ATo)
                return;
            if (type == "trak")
                video = false;
            if (type == "hdlr")
                video = AData.compare(at + 16, 4, "vide") == 0;
            if (type == ABox && video)
                found = at + 16;
            if (type == "moov" || type == "trak" || type == "mdia" || type == "minf" || type == "stbl")
                walk(at + 8, at + size);
            at += size;
        }
    };
    walk(0, AData.size());
    return found;
}

// One entry of the sample table ABox, of a single sample and a third of the way in, moved by
// 2^27 ticks (2.9 h at the track's 1/12800): with "ctts" that sample's PTS lies hours away, with
// "stts" every later sample's.
bool DamageMp4(std::string& AData, const std::string& ABox)
{
    const size_t table = VideoTable(AData, ABox);
    if (table == 0)
        return false;
    const uint32_t entries = Be32(AData, table - 4);
    for (uint32_t i = entries / 3; i < entries; ++i) {
        const size_t entry = table + 8 * i;
        if (Be32(AData, entry) == 1) {
            SetBe32(AData, entry + 4, Be32(AData, entry + 4) + (uint32_t{1} << 27));
            return true;
        }
    }
    return false;
}

// AClip with ADamage: "pts", "dts" or "both" of a TS, "ctts" or "stts" of an MP4.
std::string Damaged(const std::string& AClip, const std::string& ADamage)
{
    return testmedia::Clips().Clip(ADamage + "-" + AClip, [&](const std::string& APath) {
        const std::string clean = Clean(AClip);
        std::string data = clean.empty() ? "" : Bytes(clean);
        const bool damaged = AClip.ends_with(".ts") ? DamageTs(data, ADamage) : DamageMp4(data, ADamage);
        return damaged && WriteBytes(APath, data);
    });
}

// ---- a conversion, timed ----

struct TConversion {
    bool Ended = false;
    bool Finished = false;
    double Seconds = 0;
    std::string Logs;
};

TConversion Convert(const std::string& AInput, const std::string& AOutput, const std::string& AOptions)
{
    TConversion result;
    runtest::TRunner runner;
    const int job = runner.Add(AInput, AOutput, AOptions);
    if (job < 0) {
        result.Logs = runner.LastErrMsg;
        return result;
    }
    const TClock::time_point start = TClock::now();
    // A job that runs away takes minutes; a whole one a second or two, on a loaded machine more.
    result.Ended = runner.RunAll(1, std::chrono::seconds(40));
    result.Seconds = SecondsSince(start);
    result.Finished = runner.FinishedOf(job);
    result.Logs = runner.AllLogs();
    return result;
}

struct TCleanOutput {
    double Seconds;
    double Duration;
    int Frames;
};

// The output of the clean clip with the same options, made once per clip and options.
const TCleanOutput& CleanOutput(const std::string& AClip, const std::string& AOptions, const std::string& AExtension)
{
    static std::map<std::string, TCleanOutput> made;
    const std::string key = AClip + "|" + AOptions + "|" + AExtension;
    if (const auto it = made.find(key); it != made.end())
        return it->second;
    const std::string out = testmedia::Clips().File("clean-" + std::to_string(made.size()) + "." + AExtension);
    const TConversion clean = Convert(Clean(AClip), out, AOptions);
    EXPECT_TRUE(clean.Finished) << clean.Logs;
    return made[key] = {clean.Seconds, testmedia::ProbeDuration(out), runtest::FrameCount(out, "v:0")};
}

// ---- the damaged files ----

struct TDamageRow {
    const char* Name;
    const char* Clip;
    const char* Damage;
    const char* Options;
    const char* Output;
    const char* Line;  // the line that tells what was set right; "" where no rule tells the damage
    bool Whole;        // every picture of the clean file is there (FFmpeg keeps them all)
};

void PrintTo(const TDamageRow& ARow, std::ostream* AOut) { *AOut << ARow.Name; }

class DamagedTimestamp : public testlibs::TMediaFixture<>, public ::testing::WithParamInterface<TDamageRow> {};

TEST_P(DamagedTimestamp, ConvertsAsTheWholeFile)
{
    const TDamageRow& row = GetParam();
    const std::string in = Damaged(row.Clip, row.Damage);
    ASSERT_FALSE(in.empty()) << row.Clip << " with its " << row.Damage << " damaged";
    const TCleanOutput& clean = CleanOutput(row.Clip, row.Options, row.Output);
    const std::string out = testmedia::Clips().File(std::string(row.Name) + "." + row.Output);
    const TConversion run = Convert(in, out, row.Options);
    ASSERT_TRUE(run.Ended) << "still running after " << run.Seconds << " s";
    EXPECT_TRUE(run.Finished) << run.Logs;
    EXPECT_NE(run.Logs.find(row.Line), std::string::npos) << run.Logs;
    // As long as the whole file's run, with room for a loaded machine; one that runs away takes
    // minutes.
    EXPECT_LT(run.Seconds, 3 * clean.Seconds + 3) << "the whole file took " << clean.Seconds << " s";
    const double input = testmedia::ProbeDuration(Clean(row.Clip));
    const double duration = testmedia::ProbeDuration(out);
    EXPECT_LE(duration, input + 1.0);
    EXPECT_NEAR(duration, clean.Duration, 0.1);
    // At most the damaged picture and the pictures that refer to it differ.
    if (row.Whole) {
        EXPECT_NEAR(runtest::FrameCount(out, "v:0"), clean.Frames, 3);
    }
}

const TDamageRow kDamageRows[] = {
    // The file: a broadcast recording whose DTS falls 23,860 s back.
    {"TsDtsHoursBack", "broadcast.ts", "dts", "", "mp4", "Damaged dts in stream #0.0, -2386", true},
    {"TsDtsHoursOn", "camera.ts", "dts", "", "mp4", "Damaged dts in stream #0.0, 2386", true},
    {"TsPtsHoursOn", "camera.ts", "pts", "", "mp4", "Damaged pts in stream #0.0, 2386", true},
    // FFmpeg reads this PTS as wrapped round the 33-bit clock: 19.9 h on.
    {"TsPtsWrapped", "broadcast.ts", "pts", "", "mp4", "Damaged pts in stream #0.0, 7158", true},
    {"TsDtsCopied", "broadcast.ts", "dts", "vcodec=copy\nacodec=copy", "mkv", "Damaged dts in stream #0.0", true},
    {"TsPtsCopied", "camera.ts", "pts", "vcodec=copy\nacodec=copy", "mp4", "Damaged pts in stream #0.0", true},
    {"Mp4PtsHoursOn", "phone.mp4", "ctts", "", "mp4", "Damaged pts in stream #0.0, 1048", true},
    {"Mp4PtsCopied", "phone.mp4", "ctts", "vcodec=copy\nacodec=copy", "mkv", "Damaged pts in stream #0.0", true},
    // Every later sample hours on, both timestamps agreeing: a jump, closed up as ever. FFmpeg
    // drops the pictures past the track's edit, whose length the header declares, as its own
    // tool does.
    {"Mp4LaterSamplesHoursOn", "phone.mp4", "stts", "", "mp4", "", false},
};
INSTANTIATE_TEST_SUITE_P(Files, DamagedTimestamp, ::testing::ValuesIn(kDamageRows),
                         [](const auto& AInfo) { return std::string(AInfo.param.Name); });

// Both timestamps of one packet hours on, with the discontinuity rule set to take jumps of a day
// as real: no rule tells the damage (the packets after it, back at their times, move the rest of
// the file on, and its sound follows), yet no picture is repeated past the input's longest length
// and its margin (a minute for a clip this short), and the job ends soon. The later pictures still
// show, a frame each.
TEST_F(DamagedTimestamp, NoPictureIsRepeatedPastTheInputsEnd)
{
    const std::string in = Damaged("camera.ts", "both");
    ASSERT_FALSE(in.empty());
    const std::string out = testmedia::Clips().File("past-the-end.mp4");
    const TConversion run = Convert(in, out, "dts_delta_threshold=100000");
    ASSERT_TRUE(run.Ended) << "still running after " << run.Seconds << " s";
    EXPECT_TRUE(run.Finished) << run.Logs;
    const double input = testmedia::ProbeDuration(Clean("camera.ts"));
    const double pictures = runtest::StreamDuration(out, "v:0");
    EXPECT_GT(pictures, input + 1.0);  // the picture was repeated: the end of the input is what stopped it
    // Repeats up to the input's length and its minute of margin, then a frame for each later picture.
    EXPECT_LE(pictures, input + 60.0 + input + 1.0);
}

// ---- a long step, stopped ----

// 4 s of pictures and sound with a gap of 10 h after 2 s, which the option line below takes as
// real: the last picture before the gap is repeated 900,000 times in one step of the job.
constexpr int kGapPictures = 100;
const char* const kGapOptions = "dts_delta_threshold=100000\nvcodec=mpeg4\nacodec=mp2";

std::string GapClip()
{
    return testmedia::Clips().Clip("gap.ts", [](const std::string& APath) {
        return testmedia::MakeMedia(APath, "-f lavfi -i testsrc=size=160x120:rate=25:duration=4 "
                                           "-f lavfi -i sine=frequency=440:sample_rate=48000:duration=4 -ac 2 "
                                           "-vf \"setpts='PTS+if(gte(N,50),36000/TB,0)'\" "
                                           "-af \"asetpts='PTS+if(gte(T,2),36000/TB,0)'\" "
                                           "-fps_mode passthrough -c:v libx264 -preset veryfast -c:a aac");
    });
}

enum class TEnd { Stop, StopFromAHandler, ConverterFreed };

struct TStopRow {
    const char* Name;
    int Threads;  // 0: the jobs run on this thread, and only a handler can stop them
    TEnd End;
};

void PrintTo(const TStopRow& ARow, std::ostream* AOut) { *AOut << ARow.Name; }

// What the converter told: the reports that came while the picture was repeated, the end.
struct TEvents {
    std::mutex Lock;
    std::condition_variable Changed;
    int RepeatReports = 0;
    bool Ended = false;
    bool Finished = true;
    TClock::time_point EndedAt;
};

class LongStep : public testlibs::TMediaFixture<>, public ::testing::WithParamInterface<TStopRow> {};

TEST_P(LongStep, EndsAtOnceAndReportsMeanwhile)
{
    const TStopRow& row = GetParam();
    const std::string in = GapClip();
    ASSERT_FALSE(in.empty());
    const std::string out = testmedia::Clips().File(std::string(row.Name) + ".mkv");
    TEvents events;
    TClock::time_point stoppedAt;
    auto converter = std::make_unique<TLumoAVConverter>();
    converter->SetProgressInterval(50);
    converter->SetOnTerminate([&](int AIndex, bool AFinished) {
        std::lock_guard lock(events.Lock);
        if (AIndex < 0)
            return;
        events.Ended = true;
        events.Finished = AFinished;
        events.EndedAt = TClock::now();
        events.Changed.notify_all();
    });
    TLumoAVConverter* raw = converter.get();
    converter->SetOnProgress([&, raw](int, int AFrame, int, int, float, float, int64_t, int) {
        std::lock_guard lock(events.Lock);
        if (AFrame <= kGapPictures)
            return;
        if (++events.RepeatReports == 5 && row.End == TEnd::StopFromAHandler) {
            stoppedAt = TClock::now();
            raw->Stop();
        }
        events.Changed.notify_all();
    });
    TOutputOptions opts;
    InitOutputOptions(opts);
    opts.ExtOptions = kGapOptions;
    const int job = converter->AddInputFile(in, nullptr);
    ASSERT_GE(job, 0) << converter->LastErrMsg;
    ASSERT_TRUE(converter->SetOutputFile(job, out, &opts)) << converter->LastErrMsg;
    converter->Start(row.Threads);

    // Five reports of the repeat, 50 ms apart: the whole repeat takes far longer than that.
    const auto pumpUntil = [&](const std::function<bool()>& ADone, std::chrono::seconds ALimit) {
        const TClock::time_point until = TClock::now() + ALimit;
        while (TClock::now() < until) {
            if (row.Threads == 0)
                platform::BuiltinMainLoop().ProcessMessages(std::chrono::milliseconds(5));
            std::unique_lock lock(events.Lock);
            if (events.Changed.wait_for(lock, std::chrono::milliseconds(5), ADone))
                return true;
        }
        std::lock_guard lock(events.Lock);
        return ADone();
    };
    ASSERT_TRUE(pumpUntil([&] { return events.RepeatReports >= 5 || events.Ended; }, std::chrono::seconds(30)));
    double seconds = 0;
    if (row.End == TEnd::ConverterFreed) {
        ASSERT_FALSE(events.Ended) << "the repeat ended before the test could end it";
        stoppedAt = TClock::now();
        converter.reset();
        seconds = SecondsSince(stoppedAt);
    } else {
        if (row.End == TEnd::Stop) {
            ASSERT_FALSE(events.Ended) << "the repeat ended before the test could stop it";
            stoppedAt = TClock::now();
            converter->Stop();
        }
        ASSERT_TRUE(pumpUntil([&] { return events.Ended; }, std::chrono::seconds(30)));
        ASSERT_NE(stoppedAt, TClock::time_point{}) << "the repeat ended before the handler could stop it";
        seconds = std::chrono::duration<double>(events.EndedAt - stoppedAt).count();
        EXPECT_FALSE(events.Finished);
    }
    // Within about a second; the guard leaves room for a loaded machine. The repeat alone would
    // take a minute.
    RecordProperty("SecondsToTheEnd", std::to_string(seconds));
    EXPECT_LT(seconds, 3.0);
    converter.reset();
    // The stopped file is closed with its trailer: it plays, as long as the repeat had got.
    EXPECT_GT(testmedia::ProbeDuration(out), 2.0);
    EXPECT_GT(runtest::FrameCount(out, "v:0"), kGapPictures / 2);
}

const TStopRow kStopRows[] = {
    {"Stopped", 1, TEnd::Stop},
    {"StoppedByAHandlerOnThisThread", 0, TEnd::StopFromAHandler},
    {"ConverterFreed", 1, TEnd::ConverterFreed},
};
INSTANTIATE_TEST_SUITE_P(Ends, LongStep, ::testing::ValuesIn(kStopRows),
                         [](const auto& AInfo) { return std::string(AInfo.param.Name); });

}  // namespace
