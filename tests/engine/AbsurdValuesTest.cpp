// Absurd option values and record fields: each one ends clamped to what its target field holds
// or refused with its text, and neither a run nor the process ever falls over on one.
#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <limits>
#include <vector>

#include "engine/Conversions.h"
#include "tests/engine/RunFixtures.h"

using namespace runtest;

namespace {

// Made once for the whole program: a small picture with a tone, and a loud tone alone.
struct TAbsurdMedia {
    testmedia::TTempDir Dir;
    std::string Clip;  // 1 s, 160x120 at 25 fps, mono tone
    std::string Tone;  // 1 s, 44.1 kHz stereo sine
    bool Ok = false;

    TAbsurdMedia()
    {
        Clip = Dir.File("clip.avi");
        Tone = Dir.File("tone.wav");
        Ok = testmedia::MakeClip(Clip, 1, "160x120:rate=25", "44100:1") && testmedia::MakeClip(Tone, 1, "", "44100:2");
    }
};

class AbsurdValues : public testlibs::TMediaFixture<TAbsurdMedia> {};

// ---- the output as SetOutputFile leaves it ----

struct TOutputCase {
    const char* Title;
    std::string Lines;                          // output option lines
    std::function<void(TOutputOptions&)> Edit;  // record fields, or null
    std::string Error;                          // "" = accepted
    std::function<void(TFFmpegHlpr&)> Check;    // the job and its output, when accepted
};

std::ostream& operator<<(std::ostream& AOut, const TOutputCase& ACase) { return AOut << ACase.Title; }

const AVCodecContext* Encoder(TFFmpegHlpr& AJob, int AStream) { return AJob.OutputStreamSetups[0].at(AStream).Encoder.get(); }

int64_t Preload(TFFmpegHlpr& AJob)
{
    int64_t preload = -1;
    EXPECT_GE(AVUtilHlpr::av_opt_get_int(AJob.OutputFiles[0].get(), "preload", AV_OPT_SEARCH_CHILDREN, &preload), 0);
    return preload;
}

constexpr int64_t Int64Max = std::numeric_limits<int64_t>::max();
constexpr double Infinity = std::numeric_limits<double>::infinity();

const std::vector<TOutputCase>& OutputCases()
{
    // The clip is 160x120; two pads of 2147483646 ask for 4294967292 more.
    static const std::vector<TOutputCase> cases = {
        {"aq far above the quality field", "aq=1e10", nullptr, "",
         [](auto& j) { EXPECT_EQ(Encoder(j, 1)->global_quality, INT32_MAX); }},
        // At or below -99999 the audio quality counts as not set.
        {"aq far below is no quality", "aq=-1e10", nullptr, "",
         [](auto& j) { EXPECT_FALSE(Encoder(j, 1)->flags & AV_CODEC_FLAG_QSCALE); }},
        {"aq beyond the float range", "aq=1e300", nullptr, "",
         [](auto& j) { EXPECT_EQ(Encoder(j, 1)->global_quality, INT32_MAX); }},
        {"aq ordinary", "aq=4", nullptr, "", [](auto& j) { EXPECT_EQ(Encoder(j, 1)->global_quality, 472); }},
        {"muxdelay of 3000 s", "muxdelay=3000", nullptr, "",
         [](auto& j) { EXPECT_EQ(j.OutputFiles[0]->max_delay, INT32_MAX); }},
        {"MuxDelay 1e30", "", [](auto& o) { o.MuxDelay = 1e30f; }, "",
         [](auto& j) { EXPECT_EQ(j.OutputFiles[0]->max_delay, INT32_MAX); }},
        {"MuxDelay infinite", "", [](auto& o) { o.MuxDelay = std::numeric_limits<float>::infinity(); }, "",
         [](auto& j) { EXPECT_EQ(j.OutputFiles[0]->max_delay, INT32_MAX); }},
        {"muxdelay just inside", "muxdelay=2147", nullptr, "",
         [](auto& j) { EXPECT_EQ(j.OutputFiles[0]->max_delay, 2147000000); }},
        {"muxpreload 1e13", "muxpreload=1e13", nullptr, "", [](auto& j) { EXPECT_EQ(Preload(j), INT32_MAX); }},
        {"MuxPreload 1e13", "", [](auto& o) { o.MuxPreload = 1e13f; }, "", [](auto& j) { EXPECT_EQ(Preload(j), INT32_MAX); }},
        {"dc at the bottom of 32 bits", "dc=-2147483648", nullptr, "",
         [](auto& j) { EXPECT_EQ(Encoder(j, 0)->intra_dc_precision, INT32_MIN); }},
        {"dc at the top", "dc=2147483647", nullptr, "",
         [](auto& j) { EXPECT_EQ(Encoder(j, 0)->intra_dc_precision, INT32_MAX - 8); }},
        {"vol at the top is kept for the run", "vol=2147483647", nullptr, "",
         [](auto& j) { EXPECT_EQ(j.AudioVolume, INT32_MAX); }},
        {"AudioVolume at the top", "", [](auto& o) { o.AudioVolume = INT32_MAX; }, "",
         [](auto& j) { EXPECT_EQ(j.AudioVolume, INT32_MAX); }},
        {"Timestamp infinite", "", [](auto& o) { o.Timestamp = Infinity; }, "",
         [](auto& j) { EXPECT_EQ(j.RecordingTimestamp, Int64Max); }},
        {"Timestamp 1e300", "", [](auto& o) { o.Timestamp = 1e300; }, "",
         [](auto& j) { EXPECT_EQ(j.RecordingTimestamp, Int64Max); }},
        {"Timestamp minus infinity is no moment", "", [](auto& o) { o.Timestamp = -Infinity; }, "",
         [](auto& j) { EXPECT_EQ(j.RecordingTimestamp, 0); }},
        {"Timestamp NaN is no moment", "", [](auto& o) { o.Timestamp = std::nan(""); }, "",
         [](auto& j) { EXPECT_EQ(j.RecordingTimestamp, 0); }},
        {"pads left and right past 32 bits", "padleft=2147483646\npadright=2147483646", nullptr,
         "new_video_stream fail: Picture size 4294967452x120 is invalid", nullptr},
        {"pads top and bottom past 32 bits", "padtop=2147483646\npadbottom=2147483646", nullptr,
         "new_video_stream fail: Picture size 160x4294967412 is invalid", nullptr},
        {"PadLeft and PadRight past 32 bits", "",
         [](auto& o) {
             o.PadLeft = 2147483646;
             o.PadRight = 2147483646;
         },
         "new_video_stream fail: Picture size 4294967452x120 is invalid", nullptr},
        {"one pad just fits", "padleft=2147483486", nullptr, "",
         [](auto& j) { EXPECT_EQ(Encoder(j, 0)->width, INT32_MAX - 1); }},
        {"odd pad at the top of 32 bits", "padleft=2147483647", nullptr, "Left pad size must be a multiple of 2",
         nullptr},
        {"crop at the top of 32 bits", "cropleft=2147483646", nullptr,
         "Horizontal crop dimensions are outside the range of the original image.\nRemember to crop first and scale second.",
         nullptr},
    };
    return cases;
}

class AbsurdOutputs : public AbsurdValues, public ::testing::WithParamInterface<TOutputCase> {};

TEST_P(AbsurdOutputs, ClampOrRefuse)
{
    const TOutputCase& c = GetParam();
    TLumoAVConverter converter;
    ASSERT_TRUE(converter.LoadAVLibrary(ORVELLE_LIBAV_DIR, true)) << converter.LastErrMsg;
    const int index = converter.AddInputFile(Media().Clip, nullptr);
    ASSERT_GE(index, 0) << converter.LastErrMsg;
    TOutputOptions opts;
    InitOutputOptions(opts);
    opts.ExtOptions = c.Lines;
    if (c.Edit)
        c.Edit(opts);
    // mpeg1video, mp2 and the program stream muxer: all of the fields above have a target there.
    const std::string out = Media().Dir.File("out" + std::to_string(reinterpret_cast<uintptr_t>(&c)) + ".mpg");
    const bool set = converter.SetOutputFile(index, out, &opts);
    if (c.Error.empty()) {
        ASSERT_TRUE(set) << converter.LastErrMsg;
        if (c.Check)
            c.Check(*converter.FFmpegHlprs(index));
    } else {
        EXPECT_FALSE(set);
        EXPECT_EQ(converter.LastErrMsg, c.Error);
    }
}

INSTANTIATE_TEST_SUITE_P(Table, AbsurdOutputs, ::testing::ValuesIn(OutputCases()));

// Pads given with the input reach the demuxer's picture size, which is refused in the same way.
TEST_F(AbsurdValues, InputPadsPast32BitsAreRefused)
{
    TLumoAVConverter converter;
    ASSERT_TRUE(converter.LoadAVLibrary(ORVELLE_LIBAV_DIR, true)) << converter.LastErrMsg;
    TInputOptions in;
    in.ExtOptions = "s=320x240\npadtop=2147483646\npadbottom=2147483646";
    EXPECT_EQ(converter.AddInputFile(Media().Clip, &in), -1);
    EXPECT_EQ(converter.LastErrMsg, "Picture size 320x4294967532 is invalid");
    EXPECT_EQ(converter.InputFileCount(), 0);
}

// ---- whole runs ----

// Bands that no longer fit the pictures they cut: each run ends its job with the band's error
// before a picture is allocated, and the next job of the same run still converts.
TEST_F(AbsurdValues, BandsThatDoNotFitEndTheJobWithTheirError)
{
    struct TCase {
        const char* Title;
        std::string Lines;
        std::function<void(TFFmpegHlpr&)> Edit;  // settings changed once the output is set
        std::string Error;
    } cases[] = {
        // A later frame size lets a second crop band pass; together they are more than 32 bits.
        {"crops summed past 32 bits",
         "s=2147483646x2147483646\ncroptop=2147483644\ns=2147483646x2147483646\ncropbottom=2147483644", nullptr,
         "Vertical crop dimensions are outside the range of the original image.\nRemember to crop first and scale "
         "second."},
        // The encoder's picture is 160 wide; bands summed in 32 bits would wrap to -4 and pass.
        {"pads wider than the encoder's picture", "",
         [](TFFmpegHlpr& j) {
             j.PadLeft = 2147483646;
             j.PadRight = 2147483646;
         },
         "Picture size -4294967132x120 is invalid"},
        {"pads taller than the encoder's picture", "",
         [](TFFmpegHlpr& j) {
             j.PadTop = 60;
             j.PadBottom = 60;
         },
         "Picture size 160x0 is invalid"},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Title);
        const std::string name = std::to_string(&c - cases);
        TRunner runner;
        const int bad = runner.Add(Media().Clip, Media().Dir.File("bad" + name + ".avi"), c.Lines);
        ASSERT_GE(bad, 0) << runner.LastErrMsg;
        if (c.Edit)
            c.Edit(*runner.Converter.FFmpegHlprs(bad));
        const std::string good = Media().Dir.File("good" + name + ".avi");
        const int next = runner.Add(Media().Clip, good);
        ASSERT_GE(next, 0) << runner.LastErrMsg;
        ASSERT_TRUE(runner.RunAll(0));
        EXPECT_FALSE(runner.FinishedOf(bad));
        EXPECT_NE(std::find(runner.Errors.begin(), runner.Errors.end(), c.Error), runner.Errors.end())
            << runner.AllLogs();
        EXPECT_TRUE(runner.FinishedOf(next)) << runner.AllLogs();
        // The clip's second picture comes at 0.08 s and its last at 1 s: 26 frames at 25 per second,
        // as ffmpeg's constant-rate output of it has.
        EXPECT_EQ(FrameCount(good, "v:0"), 26);
    }
}

// A moment past any calendar still makes a finished file; it names no creation time.
TEST_F(AbsurdValues, TimestampPastAnyCalendarStillConverts)
{
    for (const double date : {Infinity, 1e300}) {
        SCOPED_TRACE(date);
        const std::string out = Media().Dir.File("stamped.mp4");
        TRunner runner;
        const int job = runner.Converter.AddInputFile(Media().Clip, nullptr);
        ASSERT_GE(job, 0) << runner.Converter.LastErrMsg;
        TOutputOptions opts;
        InitOutputOptions(opts);
        opts.Timestamp = date;
        ASSERT_TRUE(runner.Converter.SetOutputFile(job, out, &opts)) << runner.Converter.LastErrMsg;
        ASSERT_TRUE(runner.RunAll(0));
        EXPECT_TRUE(runner.FinishedOf(job)) << runner.AllLogs();
        EXPECT_EQ(testmedia::FFprobe("-show_entries format_tags=creation_time -of csv=p=0", out), "\n");
        std::filesystem::remove(out);
    }
}

// The 16-bit samples of a file's sound, as ffmpeg decodes them.
std::vector<int16_t> Samples(const std::string& APath, const std::string& ARaw)
{
    std::vector<int16_t> samples;
    if (!testmedia::FFmpeg("-i " + testmedia::Quote(APath) + " -f s16le -c:a pcm_s16le " + testmedia::Quote(ARaw)))
        return samples;
    std::ifstream f(ARaw, std::ios::binary);
    const std::vector<char> bytes((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    samples.resize(bytes.size() / 2);
    for (size_t i = 0; i < samples.size(); ++i)
        samples[i] = static_cast<int16_t>(static_cast<uint8_t>(bytes[2 * i]) | (static_cast<uint8_t>(bytes[2 * i + 1]) << 8));
    return samples;
}

// A loud volume clips: every sample keeps its sign and a sample of any size sits at the rail.
TEST_F(AbsurdValues, LoudVolumeClipsAndNeverTurnsASampleOver)
{
    const std::vector<int16_t> in = Samples(Media().Tone, Media().Dir.File("tone.raw"));
    ASSERT_GT(in.size(), 80000u);
    for (const int volume : {1000000, INT32_MAX}) {
        SCOPED_TRACE(volume);
        const std::string out = Media().Dir.File("loud" + std::to_string(volume) + ".wav");
        TRunner runner;
        const int job = runner.Add(Media().Tone, out, "vol=" + std::to_string(volume));
        ASSERT_GE(job, 0) << runner.LastErrMsg;
        ASSERT_TRUE(runner.RunAll(0));
        ASSERT_TRUE(runner.FinishedOf(job)) << runner.AllLogs();
        const std::vector<int16_t> loud = Samples(out, Media().Dir.File("loud.raw"));
        ASSERT_EQ(loud.size(), in.size());
        size_t turned = 0, unclipped = 0, railed = 0;
        for (size_t i = 0; i < in.size(); ++i) {
            turned += (in[i] > 0 && loud[i] <= 0) || (in[i] < 0 && loud[i] >= 0) || (in[i] == 0 && loud[i] != 0);
            // 16 x 1000000 / 256 is already far past 32767.
            if (std::abs(in[i]) >= 16) {
                const bool atRail = loud[i] == (in[i] > 0 ? 32767 : -32768);
                unclipped += !atRail;
                railed += atRail;
            }
        }
        EXPECT_EQ(turned, 0u);
        EXPECT_EQ(unclipped, 0u);
        EXPECT_GT(railed, in.size() * 9 / 10);
    }
}

}  // namespace
