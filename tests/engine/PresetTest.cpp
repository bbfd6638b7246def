// Target presets: norms given or detected, and what each preset sets.
#include <gtest/gtest.h>

#include <functional>
#include <iomanip>
#include <map>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "tests/engine/OptionFixtures.h"

namespace {

using Presets = optiontest::TOptionJob;

// With a norm given, "pal-dvdx" fails only at the type. Without one, "dvdx" and "DVD" first pass
// automatic detection, which the 25/1 rate resolves to PAL and announces once per call, so exactly
// two notices are expected. "DVD" fails as well, so type names are expected to match
// case-sensitively.
TEST_F(Presets, UnknownTargetsAfterTheNormStep)
{
    EXPECT_EQ(Apply("target=pal-dvdx"), "Unknown target type");
    // The rate lets the automatic norm step pass, so the two calls below reach the type check.
    Job->FrameRate = {25, 1};
    EXPECT_EQ(Apply("target=dvdx"), "Unknown target type");
    EXPECT_EQ(Apply("target=DVD"), "Unknown target type");
    EXPECT_EQ(InfoLines(), (std::vector<std::string>{"Assuming PAL for target.", "Assuming PAL for target."}));
    EXPECT_EQ(Job->FrameWidth, 0);  // nothing of a preset applied
}

// Failing on the rate leaves the job as it was: no output format and no video codec are set.
TEST_F(Presets, AutomaticNormNeedsAFrameRate)
{
    EXPECT_EQ(Apply("target=dvd"), "frame_rate is invalid.");
    EXPECT_EQ(Job->ForcedOutputFormat, nullptr);
    EXPECT_EQ(Job->VideoCodecName, "");
}

// One application of a target line to the job: the audio channels the job has before it (0: as
// the steps before left them), and what the job then holds, each value read as text by its key
// (see PresetTargets::Read).
struct TPresetStep {
    // Set on the job before the line is applied, unless 0; for example, 6 lets pal-svcd keep six
    // channels.
    int Channels;
    const char* Line;
    // Key and expected text pairs, compared in order through Read; a key without a reader fails
    // the test.
    std::vector<std::pair<std::string, std::string>> Holds;
};

// Name becomes the test's name through PrintTo and the instantiation, so it holds only letters,
// digits and underscores.
struct TPresetRow {
    const char* Name;
    std::vector<TPresetStep> Steps;  // on one job, in order
};

// Each row is one test. The steps of a row share one job, so a later step lists only what it
// changes: after pal-dv50, ntsc-dv is checked for yuv411p and 480 lines, and pal-dv for yuv420p.
// The spaces around " ntsc-dvd " must be accepted, since Apply has to return no error.
const TPresetRow PresetRows[] = {
    {"NtscDvd",
     {{0, "target= ntsc-dvd ",
       {{"info", ""},  // a given norm is not announced
        {"vcodec", "mpeg2video"}, {"acodec", "ac3"}, {"format", "dvd"}, {"width", "720"}, {"height", "480"},
        {"rate", "30000/1001"}, {"v.g", "18"}, {"v.b", "6000000"}, {"v.maxrate", "9000000"}, {"v.minrate", "0"},
        {"v.bufsize", "1835008"}, {"a.b", "448000"}, {"packetsize", "2048"}, {"muxrate", "10080000"},
        {"ar", "48000"}, {"ac", "2"}, {"aspect", "1.7778"}}}}},
    {"FilmVcd",
     {{6, "target=film-vcd",
       {{"vcodec", "mpeg1video"}, {"acodec", "mp2"}, {"format", "vcd"}, {"width", "352"}, {"height", "240"},
        {"rate", "24000/1001"}, {"v.g", "18"}, {"v.b", "1150000"}, {"v.minrate", "1150000"},
        {"v.bufsize", "327680"}, {"a.b", "224000"}, {"packetsize", "2324"}, {"muxrate", "1411200"},
        {"preload", "0.44"}, {"ar", "44100"}, {"ac", "2"}, {"aspect", "1.3333"}}}}},
    {"PalSvcdKeepsSixChannelsAndMakesMonoStereo",
     {{6, "target=pal-svcd",
       {{"width", "480"}, {"height", "576"}, {"rate", "25/1"}, {"v.g", "15"}, {"v.maxrate", "2516000"},
        {"v.scan_offset", "1"}, {"ac", "6"}}},
      {1, "target=pal-svcd", {{"ac", "2"}}}}},
    {"DvAndDv50",
     {{0, "target=pal-dv50",
       {{"format", "dv"}, {"width", "720"}, {"height", "576"}, {"pix_fmt", "yuv422p"}, {"rate", "25/1"},
        {"ar", "48000"}, {"ac", "2"}, {"vcodec", ""}}},  // dv names no codec
      {0, "target=ntsc-dv", {{"pix_fmt", "yuv411p"}, {"height", "480"}}},
      {0, "target=pal-dv", {{"pix_fmt", "yuv420p"}}}}},
};

// Gives failure messages and parameter printouts the row's name instead of its bytes.
void PrintTo(const TPresetRow& ARow, std::ostream* AOut) { *AOut << ARow.Name; }

class PresetTargets : public optiontest::TOptionJob, public ::testing::WithParamInterface<TPresetRow> {
protected:
    // The job's value that AKey names, as text.
    std::string Read(const std::string& AKey)
    {
        // Formats a value with default stream settings: 1150000 reads "1150000", and a preload of
        // 0.44 reads "0.44".
        const auto text = [](auto AValue) {
            std::ostringstream out;
            out << AValue;
            return out.str();
        };
        const TFFmpegHlpr& job = *Job;
        // Built anew on each call, so every reader sees the job as it is now; "v." and "a." keys
        // read the video and audio codec options through CodecInt.
        const std::map<std::string, std::function<std::string()>> readers = {
            {"info",
             [&] {
                 // Each notice ends in a newline, so a job without notices reads "", as the
                 // NtscDvd row expects.
                 std::string lines;
                 for (const std::string& line : InfoLines())
                     lines += line + "\n";
                 return lines;
             }},
            {"vcodec", [&] { return job.VideoCodecName; }},
            {"acodec", [&] { return job.AudioCodecName; }},
            {"format", [&] { return std::string(job.ForcedOutputFormat ? job.ForcedOutputFormat->name : "(none)"); }},
            {"width", [&] { return text(job.FrameWidth); }},
            {"height", [&] { return text(job.FrameHeight); }},
            {"rate", [&] { return text(job.FrameRate.num) + "/" + text(job.FrameRate.den); }},
            {"pix_fmt",
             [&] {
                 // A null name from the lookup reads as "(none)".
                 const char* name = AVUtilHlpr::av_get_pix_fmt_name(static_cast<AVPixelFormat>(job.PixelFormat));
                 return std::string(name ? name : "(none)");
             }},
            {"v.g", [&] { return text(CodecInt(AVMEDIA_TYPE_VIDEO, "g")); }},
            {"v.b", [&] { return text(CodecInt(AVMEDIA_TYPE_VIDEO, "b")); }},
            {"v.maxrate", [&] { return text(CodecInt(AVMEDIA_TYPE_VIDEO, "maxrate")); }},
            {"v.minrate", [&] { return text(CodecInt(AVMEDIA_TYPE_VIDEO, "minrate")); }},
            {"v.bufsize", [&] { return text(CodecInt(AVMEDIA_TYPE_VIDEO, "bufsize")); }},
            {"v.scan_offset", [&] { return job.CodecPrivateOpts[AVMEDIA_TYPE_VIDEO].at("scan_offset"); }},
            {"a.b", [&] { return text(CodecInt(AVMEDIA_TYPE_AUDIO, "b")); }},
            {"packetsize", [&] { return text(FormatInt("packetsize")); }},
            {"muxrate", [&] { return job.MuxerPrivateOpts.at("muxrate"); }},
            {"preload", [&] { return text(job.MuxPreload); }},
            {"ar", [&] { return text(job.AudioSampleRate); }},
            {"ac", [&] { return text(job.AudioChannels); }},
            {"aspect",
             [&] {
                 // Four fixed decimals make a 16:9 float read "1.7778" and a 4:3 one "1.3333",
                 // whatever its last bits.
                 std::ostringstream out;
                 out << std::fixed << std::setprecision(4) << job.FrameAspectRatio;
                 return out.str();
             }},
        };
        // An unknown key is a test failure of its own, not a silent mismatch against the row.
        const auto reader = readers.find(AKey);
        if (reader == readers.end()) {
            ADD_FAILURE() << "no reader for " << AKey;
            return "";
        }
        // A lookup that throws std::out_of_range, as the at() calls of the scan_offset and muxrate
        // readers can, reads as "(not set)", so a row can expect an option to be absent.
        try {
            return reader->second();
        } catch (const std::out_of_range&) {
            return "(not set)";
        }
    }
};

// Applies a row's steps in order on one job; every step must succeed, and each failure message
// names the line and the key.
TEST_P(PresetTargets, SetWhatTheTargetNames)
{
    for (const TPresetStep& step : GetParam().Steps) {
        // A zero keeps the channels the earlier steps left; PalSvcd's second step sets 1 first, so
        // the repeated pal-svcd then holds 2.
        if (step.Channels)
            Job->AudioChannels = step.Channels;
        EXPECT_EQ(Apply(step.Line), "") << step.Line;
        for (const auto& [key, value] : step.Holds)
            EXPECT_EQ(Read(key), value) << step.Line << ": " << key;
    }
}

// Each test is named after its row, for example FilmVcd.
INSTANTIATE_TEST_SUITE_P(Targets, PresetTargets, ::testing::ValuesIn(PresetRows),
                         [](const auto& AInfo) { return std::string(AInfo.param.Name); });

// Rate is the job's frame rate, Fallback the third argument to ApplyTargetPreset, and Notice the
// one info line expected; Height tells which norm was chosen: 576 for PAL, 480 for NTSC.
struct TNormCase {
    AVRational Rate;
    const char* Fallback;
    int Height;  // of a dvd
    const char* Notice;
};

// "Rate30000_1001_pal": the frame rate and the fallback norm.
void PrintTo(const TNormCase& ARow, std::ostream* AOut)
{
    *AOut << "Rate" << ARow.Rate.num << "_" << ARow.Rate.den << "_" << ARow.Fallback;
}

class PresetNorms : public optiontest::TOptionJob, public ::testing::WithParamInterface<TNormCase> {};

// The type and the "auto" norm stay fixed; only the rate and the fallback vary, and each case must
// produce exactly one notice.
TEST_P(PresetNorms, DetectedFromTheRateOrTheFallback)
{
    const TNormCase& c = GetParam();
    Job->FrameRate = c.Rate;
    EXPECT_NO_THROW(Job->ApplyTargetPreset("dvd", "auto", c.Fallback));
    EXPECT_EQ(Job->FrameHeight, c.Height);
    EXPECT_EQ(InfoLines(), std::vector<std::string>{c.Notice});
}

// A 25/1 rate chooses PAL over an ntsc fallback, and 30000/1001 or 24000/1001 choose NTSC over a
// pal one. 15/1 matches neither, so the fallback decides, with film counted as NTSC. A zero rate
// with the unknown fallback xyz ends as PAL, and INT32_MAX/1 ends as NTSC with an ntsc fallback.
// Names come from PrintTo, for example Rate15_1_film.
INSTANTIATE_TEST_SUITE_P(
    Rates, PresetNorms,
    ::testing::Values(TNormCase{{25, 1}, "ntsc", 576, "Assuming PAL for target."},
                      TNormCase{{30000, 1001}, "pal", 480, "Assuming NTSC for target."},
                      TNormCase{{24000, 1001}, "pal", 480, "Assuming NTSC for target."},  // film reads as NTSC
                      TNormCase{{15, 1}, "ntsc", 480, "Assuming NTSC for target."},
                      TNormCase{{15, 1}, "pal", 576, "Assuming PAL for target."},
                      TNormCase{{15, 1}, "film", 480, "Assuming NTSC for target."},
                      TNormCase{{0, 1}, "xyz", 576, "Assuming PAL for target."},
                      TNormCase{{INT32_MAX, 1}, "ntsc", 480, "Assuming NTSC for target."}),
    [](const auto& AInfo) { return ::testing::PrintToString(AInfo.param); });

// Verbosity 0 silences the PAL notice, yet the 25/1 rate still selects PAL's 576 lines.
TEST_F(Presets, NoticeNeedsAVerbosity)
{
    Job->FrameRate = {25, 1};
    Job->Verbosity = 0;
    EXPECT_EQ(Apply("target=dvd"), "");
    EXPECT_TRUE(InfoLines().empty());
    EXPECT_EQ(Job->FrameHeight, 576);
}

TEST_F(Presets, AnAspectAlreadySetIsKept)
{
    Job->FrameAspectRatio = 1.25f;
    EXPECT_EQ(Apply("target=pal-dvd"), "");
    EXPECT_FLOAT_EQ(Job->FrameAspectRatio, 1.25f);
}

// ApplyTarget takes numeric codes from TOutputOptions; the expected formats show Target 1 as vcd,
// 2 as svcd and 3 as dvd. At 15/1 no norm matches the rate, so the fallback chooses: PAL's 576
// lines first, then NTSC's 240-line vcd once FallbackNorm is 0.
TEST_F(Presets, RecordTargetWithNormAndFallback)
{
    TOutputOptions o;
    o.Target = 3;
    o.TargetNorm = 7;  // auto
    Job->FrameRate = {15, 1};
    ApplyTarget(*Job, o);
    EXPECT_EQ(Job->FrameHeight, 576);  // FallbackNorm 1: PAL
    EXPECT_STREQ(Job->ForcedOutputFormat->name, "dvd");

    // Each case gets a fresh, reset job, so nothing the previous preset set carries over.
    TFFmpegHlpr ntsc(Lock);
    ntsc.Reset();
    ntsc.FrameRate = {15, 1};
    o.Target = 1;
    o.FallbackNorm = 0;
    ApplyTarget(ntsc, o);
    EXPECT_EQ(ntsc.FrameHeight, 240);
    EXPECT_STREQ(ntsc.ForcedOutputFormat->name, "vcd");

    TFFmpegHlpr given(Lock);
    given.Reset();
    o.Target = 2;
    o.TargetNorm = 2;  // ntsc: no rate needed
    ApplyTarget(given, o);
    EXPECT_EQ(given.FrameHeight, 480);
    EXPECT_STREQ(given.ForcedOutputFormat->name, "svcd");

    TFFmpegHlpr none(Lock);
    none.Reset();
    // Target 4 leaves the output format unset and raises nothing.
    o.Target = 4;
    ApplyTarget(none, o);
    EXPECT_EQ(none.ForcedOutputFormat, nullptr);
    o.Target = 3;
    o.TargetNorm = 0;
    EXPECT_THROW(ApplyTarget(none, o), FFMpegException);  // auto without a rate
}

}  // namespace
