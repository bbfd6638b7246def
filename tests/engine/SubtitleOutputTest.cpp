// Text subtitles converted into another text format: the decoder's header (styles, play size)
// reaches the encoder, so mov_text opens and an ASS track carries its header, and every cue keeps
// its text and its times.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <vector>
#include <memory>

#include "tests/engine/RunFixtures.h"

using namespace runtest;

namespace {

const char* const SrtCues =
    "1\n00:00:00,200 --> 00:00:00,900\nFirst line\n\n"
    "2\n00:00:01,000 --> 00:00:01,700\nZweite Zeile \xc3\xa9t\xc3\xa9\non two rows\n\n"
    "3\n00:00:01,800 --> 00:00:02,600\nLast one\n";

const char* const AssScript =
    "[Script Info]\nScriptType: v4.00+\nPlayResX: 640\nPlayResY: 360\n\n"
    "[V4+ Styles]\n"
    "Format: Name, Fontname, Fontsize, PrimaryColour, SecondaryColour, OutlineColour, BackColour, Bold, Italic, "
    "Underline, StrikeOut, ScaleX, ScaleY, Spacing, Angle, BorderStyle, Outline, Shadow, Alignment, MarginL, "
    "MarginR, MarginV, Encoding\n"
    "Style: Default,Arial,28,&H00FFFFFF,&H000000FF,&H00000000,&H00000000,0,0,0,0,100,100,0,0,1,2,0,2,10,10,20,1\n\n"
    "[Events]\nFormat: Layer, Start, End, Style, Name, MarginL, MarginR, MarginV, Effect, Text\n"
    "Dialogue: 0,0:00:00.30,0:00:01.10,Default,,0,0,0,,Styled one\n"
    "Dialogue: 0,0:00:01.20,0:00:02.40,Default,,0,0,0,,Styled two\n";

// A user's MKV: picture, sound, and two subtitle tracks, made once for the program. "srt_ass.mkv"
// has the SRT track first, "ass_srt.mkv" the ASS track first.
struct TSubtitleMedia {
    testmedia::TTempDir Dir;
    bool Ok = false;

    TSubtitleMedia()
    {
        std::ofstream(Dir.File("cues.srt")) << SrtCues;
        std::ofstream(Dir.File("script.ass")) << AssScript;
        const std::string media = "-f lavfi -i testsrc=size=640x360:rate=25:duration=3 "
                                  "-f lavfi -i sine=frequency=440:sample_rate=48000:duration=3 ";
        const std::vector<std::pair<std::string, std::string>> texts = {{"cues.srt", SrtCues}, {"script.ass", AssScript}};
        const std::string codecs = " -map 0 -map 1 -map 2 -map 3 -c:v libx264 -preset ultrafast -pix_fmt yuv420p "
                                   "-c:a aac -c:s:0 copy -c:s:1 copy";
        Ok = testmedia::MakeMediaWith(Dir.File("srt_ass.mkv"), media + "-i {cues.srt} -i {script.ass}" + codecs,
                                      texts) &&
             testmedia::MakeMediaWith(Dir.File("ass_srt.mkv"), media + "-i {script.ass} -i {cues.srt}" + codecs,
                                      texts);
    }
};

class SubtitleOutput : public testlibs::TMediaFixture<TSubtitleMedia> {
protected:
    static std::string File(const std::string& AName) { return Media().Dir.File(AName); }
};

// The texts of a file's first subtitle track, one line per cue as ffmpeg renders it in SRT.
std::string TextsOf(const std::string& APath)
{
    std::string srt;
    testmedia::Run("ffmpeg -hide_banner -loglevel error -i " + testmedia::Quote(APath) + " -map 0:s:0 -f srt - 2>/dev/null",
                   &srt);
    // Cue numbers, times and blank lines go; the rows of a cue stay in order.
    std::string texts, line;
    std::istringstream in(srt);
    while (std::getline(in, line)) {
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        if (line.empty() || line.find("-->") != std::string::npos ||
            line.find_first_not_of("0123456789") == std::string::npos)
            continue;
        texts += line + "\n";
    }
    return texts;
}

// Start and length of every cue of a file's first subtitle track, in milliseconds, as stored. The
// empty samples that fill the gaps between mov_text cues are no cues.
struct TCueTime {
    long Start;
    long Length;
};

std::vector<TCueTime> TimesOf(const std::string& APath)
{
    const std::string out =
        testmedia::FFprobe("-select_streams s:0 -show_entries packet=pts_time,duration_time,size -of csv=p=0", APath);
    std::vector<TCueTime> times;
    std::istringstream in(out);
    std::string line;
    while (std::getline(in, line)) {
        double start = 0, length = 0;
        int size = 0;
        if (std::sscanf(line.c_str(), "%lf,%lf,%d", &start, &length, &size) == 3 && size > 2)
            times.push_back({std::lround(start * 1000), std::lround(length * 1000)});
    }
    return times;
}

// The cues match one by one: the same length, and starts no further apart than AStartSlack ms.
void ExpectSameTimes(const std::vector<TCueTime>& AGot, const std::vector<TCueTime>& AWanted, long AStartSlack)
{
    ASSERT_EQ(AGot.size(), AWanted.size());
    for (size_t i = 0; i < AGot.size(); ++i) {
        EXPECT_NEAR(AGot[i].Start, AWanted[i].Start, AStartSlack) << "cue " << i;
        EXPECT_EQ(AGot[i].Length, AWanted[i].Length) << "cue " << i;
    }
}

struct TSubtitleCase {
    const char* Name;
    const char* Input;
    const char* Output;
    const char* Codec;     // the "scodec" option
    const char* Probed;    // ffprobe's codec_name of the output track
    const char* Sample;    // a text of the source track
};

void PrintTo(const TSubtitleCase& ACase, std::ostream* AOut) { *AOut << ACase.Name; }

class SubtitleConversion : public SubtitleOutput, public ::testing::WithParamInterface<TSubtitleCase> {};

TEST_P(SubtitleConversion, KeepsEveryCuesTextAndTimes)
{
    const TSubtitleCase& c = GetParam();
    const std::string in = File(c.Input), out = File(c.Output);
    TRunner runner;
    const int job = runner.Add(in, out, std::string("scodec=") + c.Codec);
    ASSERT_GE(job, 0) << runner.LastErrMsg;
    ASSERT_TRUE(runner.RunAll(1));
    ASSERT_TRUE(runner.FinishedOf(job)) << runner.AllLogs();

    EXPECT_EQ(testmedia::FFprobe("-select_streams s -show_entries stream=codec_name -of csv=p=0", out),
              std::string(c.Probed) + "\n");
    // ffmpeg's own conversion with these settings.
    const std::string theirs = File(std::string("ffmpeg_") + c.Output);
    ASSERT_TRUE(testmedia::FFmpeg("-threads 1 -i " + testmedia::Quote(in) + " -map 0:v -map 0:a -map 0:s:0 -c:s " +
                                  c.Codec + " " + testmedia::Quote(theirs)));
    const auto times = TimesOf(in);
    ASSERT_GE(times.size(), 2u);
    // A muxer may move every stream by the audio encoder's few milliseconds of priming.
    ExpectSameTimes(TimesOf(out), times, 5);
    ExpectSameTimes(TimesOf(out), TimesOf(theirs), 1);
    // The texts as ffmpeg renders them from either file (styles included).
    const std::string texts = TextsOf(theirs);
    EXPECT_NE(texts.find(c.Sample), std::string::npos) << texts;
    EXPECT_EQ(TextsOf(out), texts);
}

// An ASS track written from ASS keeps the script's own header: its play size and its style.
TEST_F(SubtitleOutput, AssTrackKeepsTheScriptsHeader)
{
    const std::string out = File("header.mkv");
    TRunner runner;
    const int job = runner.Add(File("ass_srt.mkv"), out, "scodec=ass");
    ASSERT_GE(job, 0) << runner.LastErrMsg;
    ASSERT_TRUE(runner.RunAll(1));
    ASSERT_TRUE(runner.FinishedOf(job)) << runner.AllLogs();
    std::string script;
    testmedia::Run("ffmpeg -hide_banner -loglevel error -i " + testmedia::Quote(out) + " -map 0:s:0 -c copy -f ass - 2>/dev/null",
                   &script);
    EXPECT_NE(script.find("PlayResX: 640"), std::string::npos) << script;
    EXPECT_NE(script.find("Style: Default,Arial,28"), std::string::npos) << script;
    EXPECT_NE(script.find("Styled two"), std::string::npos) << script;
}

INSTANTIATE_TEST_SUITE_P(
    TextFormats, SubtitleConversion,
    ::testing::Values(TSubtitleCase{"SrtToMovText", "srt_ass.mkv", "srt_movtext.mp4", "mov_text", "mov_text", "on two rows"},
                      TSubtitleCase{"AssToMovText", "ass_srt.mkv", "ass_movtext.mp4", "mov_text", "mov_text", "Styled two"},
                      TSubtitleCase{"SrtToAss", "srt_ass.mkv", "srt_ass_out.mkv", "ass", "ass", "on two rows"},
                      TSubtitleCase{"AssToAss", "ass_srt.mkv", "ass_ass_out.mkv", "ass", "ass", "Styled two"}),
    [](const auto& AInfo) { return std::string(AInfo.param.Name); });

}  // namespace
