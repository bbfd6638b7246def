// Option lines against the settings they leave and the exact texts they raise.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>

#include "tests/engine/OptionFixtures.h"

namespace {

using optiontest::TOptionJob;

// One row of the table: a title, the option lines, the exact text Apply must return, and an
// optional check.
struct TLineCase {
    const char* Title;
    std::string Lines;
    std::string Error;  // "" = applied
    // Check runs after Apply whether or not it raised, so refused rows can assert what stayed.
    // nullptr means the row has no check.
    std::function<void(const TFFmpegHlpr&)> Check;
};

// Lets gtest print a row by its title.
std::ostream& operator<<(std::ostream& AOut, const TLineCase& ACase) { return AOut << ACase.Title; }

// Builds "1,2,...,64", so coefficient i sits at index i-1.
const std::string SixtyFour = [] {
    std::string s;
    for (int i = 1; i <= 64; ++i)
        s += (i > 1 ? "," : "") + std::to_string(i);
    return s;
}();
// Cutting at the last comma drops ",64", which leaves 63 coefficients.
const std::string SixtyThree = SixtyFour.substr(0, SixtyFour.rfind(','));

const std::vector<TLineCase>& LineCases()
{
    // Refused rows also show what a refusal leaves behind: s=321x240 stores 321 before raising,
    // qdiff=32 leaves the default 3, and pass=3 leaves 0. Durations in seconds become microseconds
    // in RecordingTime and milliseconds in TotalDuration: t=90 gives 90000000 and 90000, and
    // ss=1:30 is 90 s, or 90000000. t=4320 goes past 32 bits, hence the LL constant.
    static const std::vector<TLineCase> cases = {
        // frame size
        {"size", "s=320x240", "", [](auto& j) { EXPECT_EQ(j.FrameWidth, 320); EXPECT_EQ(j.FrameHeight, 240); }},
        {"size abbreviation", "s=pal", "", [](auto& j) { EXPECT_EQ(j.FrameWidth, 720); EXPECT_EQ(j.FrameHeight, 576); }},
        {"size unparsable", "s=abc", "Incorrect frame size", [](auto& j) { EXPECT_EQ(j.FrameWidth, 0); }},
        {"size zero", "s=0x0", "Incorrect frame size", nullptr},
        {"size odd stays stored", "s=321x240", "Frame size must be a multiple of 2",
         [](auto& j) { EXPECT_EQ(j.FrameWidth, 321); }},
        {"size odd height", "s=320x241", "Frame size must be a multiple of 2", nullptr},
        // frame rate
        {"rate", "r=25", "", [](auto& j) { EXPECT_EQ(j.FrameRate.num, 25); EXPECT_EQ(j.FrameRate.den, 1); }},
        {"rate ntsc", "r=ntsc", "", [](auto& j) { EXPECT_EQ(j.FrameRate.num, 30000); EXPECT_EQ(j.FrameRate.den, 1001); }},
        {"rate unparsable", "r=abc", "Incorrect frame rate", [](auto& j) { EXPECT_EQ(j.FrameRate.den, 0); }},
        {"rate negative", "r=-25", "Incorrect frame rate", [](auto& j) { EXPECT_EQ(j.FrameRate.den, 0); }},
        // aspect
        {"aspect 16:9", "aspect=16:9", "", [](auto& j) { EXPECT_NEAR(j.FrameAspectRatio, 1.7778, 1e-4); }},
        {"aspect negative", "aspect=-4:3", "", [](auto& j) { EXPECT_NEAR(j.FrameAspectRatio, -1.3333, 1e-4); }},
        {"aspect decimal", "aspect=1.5", "", [](auto& j) { EXPECT_FLOAT_EQ(j.FrameAspectRatio, 1.5f); }},
        {"aspect height 0", "aspect=4:0", "Incorrect aspect ratio specification.", nullptr},
        {"aspect width 0", "aspect=0:3", "Incorrect aspect ratio specification.", nullptr},
        {"aspect text", "aspect=abc", "Incorrect aspect ratio specification.", nullptr},
        {"aspect beyond float", "aspect=1e300", "Incorrect aspect ratio specification.",
         [](auto& j) { EXPECT_EQ(j.FrameAspectRatio, 0.0f); }},
        // crop
        {"crop top", "s=320x240\ncroptop=2", "", [](auto& j) { EXPECT_EQ(j.FrameHeight, 238); EXPECT_EQ(j.CropTop, 2); }},
        {"crop all sides", "s=320x240\ncroptop=2\ncropbottom=4\ncropleft=6\ncropright=8", "",
         [](auto& j) {
             // Height after cropping: 240 - 2 - 4 = 234.
             EXPECT_EQ(j.FrameHeight, 234);
             // Width after cropping: 320 - 6 - 8 = 306.
             EXPECT_EQ(j.FrameWidth, 306);
             // The crop sizes themselves are kept as given.
             EXPECT_EQ(j.CropBottom, 4);
             EXPECT_EQ(j.CropRight, 8);
         }},
        {"crop top outside", "s=320x240\ncroptop=240",
         "Vertical crop dimensions are outside the range of the original image.\nRemember to crop first and scale second.",
         [](auto& j) { EXPECT_EQ(j.FrameHeight, 240); EXPECT_EQ(j.CropTop, 0); }},
        {"crop left outside", "s=320x240\ncropleft=320",
         "Horizontal crop dimensions are outside the range of the original image.\nRemember to crop first and scale second.",
         nullptr},
        {"crop without a size", "cropbottom=0",
         "Vertical crop dimensions are outside the range of the original image.\nRemember to crop first and scale second.",
         nullptr},
        {"crop negative ignored", "s=320x240\ncroptop=-2", "", [](auto& j) { EXPECT_EQ(j.FrameHeight, 240); }},
        {"crop odd", "s=320x240\ncroptop=3", "Top crop size must be a multiple of 2", nullptr},
        {"crop odd bottom", "s=320x240\ncropbottom=1", "Bottom crop size must be a multiple of 2", nullptr},
        {"crop odd left", "s=320x240\ncropleft=1", "Left crop size must be a multiple of 2", nullptr},
        {"crop odd right", "s=320x240\ncropright=1", "Right crop size must be a multiple of 2", nullptr},
        {"crop not a number", "croptop=two", "'two' is not a valid integer value", nullptr},
        // pad
        {"pad", "padtop=2\npadbottom=4\npadleft=0\npadright=10", "",
         [](auto& j) { EXPECT_EQ(j.PadTop, 2); EXPECT_EQ(j.PadBottom, 4); EXPECT_EQ(j.PadLeft, 0); EXPECT_EQ(j.PadRight, 10); }},
        {"pad odd top", "padtop=1", "Top pad size must be a multiple of 2", nullptr},
        {"pad odd bottom", "padbottom=3", "Bottom pad size must be a multiple of 2", nullptr},
        {"pad odd left", "padleft=3", "Left pad size must be a multiple of 2", nullptr},
        {"pad odd right", "padright=5", "Right pad size must be a multiple of 2", nullptr},
        {"pad negative ignored", "padtop=-3", "", [](auto& j) { EXPECT_EQ(j.PadTop, 0); }},
        // pad colour
        {"pad colour red", "padcolor=255", "",
         [](auto& j) { EXPECT_EQ(j.PadColor[0], 76); EXPECT_EQ(j.PadColor[1], 85); EXPECT_EQ(j.PadColor[2], 255); }},
        {"pad colour yellow", "padcolor=65535", "",
         [](auto& j) { EXPECT_EQ(j.PadColor[0], 226); EXPECT_EQ(j.PadColor[1], 0); EXPECT_EQ(j.PadColor[2], 149); }},
        {"pad colour blue", "padcolor=16711680", "",
         [](auto& j) { EXPECT_EQ(j.PadColor[0], 29); EXPECT_EQ(j.PadColor[1], 255); EXPECT_EQ(j.PadColor[2], 107); }},
        {"pad colour white, high bits ignored", "padcolor=$7FFFFFFF", "",
         [](auto& j) { EXPECT_EQ(j.PadColor[0], 255); EXPECT_EQ(j.PadColor[1], 128); EXPECT_EQ(j.PadColor[2], 128); }},
        {"pad colour black", "padcolor=0", "",
         [](auto& j) { EXPECT_EQ(j.PadColor[0], 0); EXPECT_EQ(j.PadColor[1], 128); EXPECT_EQ(j.PadColor[2], 128); }},
        // quantisers and pass
        {"qscale 255", "qscale=255", "", [](auto& j) { EXPECT_FLOAT_EQ(j.VideoQScale, 255.0f); }},
        {"qscale 0", "qscale=0", "qscale must be > 0.0 and <= 255", nullptr},
        {"qscale 255.5", "qscale=255.5", "qscale must be > 0.0 and <= 255", [](auto& j) { EXPECT_EQ(j.VideoQScale, 0.0f); }},
        {"qscale text", "qscale=abc", "'abc' is not a valid floating point value", nullptr},
        {"qdiff 0", "qdiff=0", "", [](auto& j) { EXPECT_EQ(j.QDiff, 0); }},
        {"qdiff 31", "qdiff=31", "", [](auto& j) { EXPECT_EQ(j.QDiff, 31); }},
        {"qdiff 32", "qdiff=32", "qdiff must be >= 1 and <= 31", [](auto& j) { EXPECT_EQ(j.QDiff, 3); }},
        {"qdiff -1", "qdiff=-1", "qdiff must be >= 1 and <= 31", nullptr},
        {"pass 2", "pass=2", "", [](auto& j) { EXPECT_EQ(j.Pass, 2); }},
        {"pass 3", "pass=3", "pass number can be only 1 or 2", [](auto& j) { EXPECT_EQ(j.Pass, 0); }},
        // times
        {"t 90", "t=90", "", [](auto& j) { EXPECT_EQ(j.RecordingTime, 90000000); EXPECT_EQ(j.TotalDuration, 90000); }},
        {"t 72 minutes", "t=4320", "",
         [](auto& j) { EXPECT_EQ(j.RecordingTime, 4320000000LL); EXPECT_EQ(j.TotalDuration, 4320000); }},
        {"t text", "t=abc", "Invalid duration specification for t: abc", nullptr},
        {"t empty", "t=", "Invalid duration specification for t: ", nullptr},
        {"ss", "ss=1:30", "", [](auto& j) { EXPECT_EQ(j.StartTime, 90000000); }},
        {"itsoffset", "itsoffset=-5", "", [](auto& j) { EXPECT_EQ(j.InputTimestampOffset, -5000000); }},
        {"ss text", "ss=later", "Invalid duration specification for ss: later", nullptr},
        {"timestamp date", "timestamp=1970-01-02T00:00:00Z", "", [](auto& j) { EXPECT_EQ(j.RecordingTimestamp, 86400); }},
        {"timestamp text", "timestamp=xyz", "Invalid date specification for timestamp: xyz", nullptr},
        // matrices
        {"intra matrix", "intra_matrix=" + SixtyFour, "",
         [](auto& j) {
             // ASSERT_TRUE returns only from the lambda, so the index reads below are skipped when
             // there is no matrix.
             ASSERT_TRUE(j.IntraMatrix);
             // Index 0 holds the first listed coefficient.
             EXPECT_EQ(j.IntraMatrix.get()[0], 1);
             // Index 63 holds the 64th coefficient; "matrix of 63" raises at coeff 62 for a list
             // one short.
             EXPECT_EQ(j.IntraMatrix.get()[63], 64);
         }},
        {"inter matrix extra ignored", "inter_matrix=" + SixtyFour + ",99,x", "",
         [](auto& j) { ASSERT_TRUE(j.InterMatrix); EXPECT_EQ(j.InterMatrix.get()[63], 64); }},
        {"matrix of 63", "intra_matrix=" + SixtyThree, "Syntax error in matrix \"" + SixtyThree + "\" at coeff 62",
         [](auto& j) { EXPECT_FALSE(j.IntraMatrix); }},
        {"matrix coefficient 0", "inter_matrix=8,0,16", "Syntax error in matrix \"8,0,16\" at coeff 1",
         [](auto& j) { EXPECT_FALSE(j.InterMatrix); }},
        {"matrix empty coefficient", "intra_matrix=8,,16", "Syntax error in matrix \"8,,16\" at coeff 1", nullptr},
        {"matrix 16 bits wrap to 0", "intra_matrix=65536", "Syntax error in matrix \"65536\" at coeff 0", nullptr},
        // codec names
        {"vcodec copy then name", "vcodec=copy\nvcodec=mpeg4", "",
         [](auto& j) { EXPECT_EQ(j.VideoStreamCopy, 1); EXPECT_EQ(j.VideoCodecName, "mpeg4"); }},
        {"acodec copy", "acodec=mp2\nacodec=copy", "",
         [](auto& j) { EXPECT_EQ(j.AudioStreamCopy, 1); EXPECT_EQ(j.AudioCodecName, ""); }},
        {"acodec libfaac", "acodec=libfaac", "", [](auto& j) { EXPECT_EQ(j.AudioCodecName, "aac"); }},
        {"scodec", "scodec=dvdsub", "", [](auto& j) { EXPECT_EQ(j.SubtitleCodecName, "dvdsub"); }},
        // formats
        {"f avi", "f=avi", "",
         [](auto& j) { EXPECT_NE(j.ForcedInputFormat, nullptr); EXPECT_NE(j.ForcedOutputFormat, nullptr); }},
        {"f muxer only", "f=svcd", "",
         [](auto& j) { EXPECT_EQ(j.ForcedInputFormat, nullptr); EXPECT_STREQ(j.ForcedOutputFormat->name, "svcd"); }},
        {"f unknown", "f=nosuchformat", "Unknown input or output format: nosuchformat", nullptr},
        {"f pgmyuv", "f=pgmyuv", "",
         [](auto& j) { EXPECT_EQ(j.PgmyuvCompatibility, 1); EXPECT_STREQ(j.ForcedOutputFormat->name, "image2"); }},
        // refused and ignored names
        {"map refused", "map=0:0", "TODO: option - map", nullptr},
        {"threads refused", "threads=2", "TODO: option - threads", [](auto& j) { EXPECT_EQ(j.ThreadCount, 1); }},
        {"vtag refused", "vtag=XVID", "TODO: option - vtag", nullptr},
        {"absf refused", "absf=aac_adtstoasc", "TODO: option - absf", nullptr},
        {"refusal ends the lines", "r=25\nvhook=x\ns=320x240", "TODO: option - vhook",
         [](auto& j) { EXPECT_EQ(j.FrameRate.num, 25); EXPECT_EQ(j.FrameWidth, 0); }},
        {"case matters", "V=3", "", [](auto& j) { EXPECT_EQ(j.Verbosity, 1); }},
        // stored values
        {"switches ignore their value", "dump=0\nhex=0\nre\ncopyts=0\nshortest\nintra\nvn\nan\nsn\nsameq\ndeinterlace\npsnr\nqphist\nisync\nloop_input",
         "",
         [](auto& j) {
             // Each switch stores 1 whether it is written bare or as =0.
             EXPECT_EQ(j.PacketDump, 1);
             EXPECT_EQ(j.HexDump, 1);
             EXPECT_EQ(j.RateEmulation, 1);
             // CopyTimestamps is checked as a truth value, not as 1.
             EXPECT_TRUE(j.CopyTimestamps);
             EXPECT_EQ(j.Shortest, 1);
             EXPECT_EQ(j.IntraOnly, 1);
             EXPECT_EQ(j.VideoDisable, 1);
             EXPECT_EQ(j.AudioDisable, 1);
             EXPECT_EQ(j.SubtitleDisable, 1);
             EXPECT_EQ(j.SameQuality, 1);
             EXPECT_EQ(j.Deinterlace, 1);
             EXPECT_EQ(j.DoPsnr, 1);
             EXPECT_EQ(j.QuantiserHistogram, 1);
             EXPECT_EQ(j.InputSync, 1);
             EXPECT_EQ(j.LoopInput, 1);
         }},
        {"integers", "loop_output=0\nvsync=2\nasync=1\nvglobal=3\nprogramid=7\nvframes=10\ndframes=11\naframes=12\nvdt=8\ndc=10\nvol=512\nar=22050\nac=1\ntop=1\nstrict=-1\nme_threshold=5\nvc=3",
         "",
         [](auto& j) {
             // loop_output keeps the 0 it was given, unlike the switches above.
             EXPECT_EQ(j.LoopOutput, 0);
             EXPECT_EQ(j.VideoSyncMethod, 2);
             EXPECT_EQ(j.AudioSyncMethod, 1);
             EXPECT_EQ(j.VideoGlobalHeader, 3);
             EXPECT_EQ(j.ProgramId, 7);
             // MaxFrames is indexed 0 for vframes, 1 for aframes and 2 for dframes, which is not
             // the order of the lines.
             EXPECT_EQ(j.MaxFrames[0], 10);
             EXPECT_EQ(j.MaxFrames[2], 11);
             EXPECT_EQ(j.MaxFrames[1], 12);
             EXPECT_EQ(j.VideoDiscard, 8);
             EXPECT_EQ(j.IntraDCPrecision, 10);
             // vol is stored as given, 512.
             EXPECT_EQ(j.AudioVolume, 512);
             EXPECT_EQ(j.AudioSampleRate, 22050);
             EXPECT_EQ(j.AudioChannels, 1);
             EXPECT_EQ(j.TopFieldFirst, 1);
             EXPECT_EQ(j.Strictness, -1);
             EXPECT_EQ(j.MotionEstimationThreshold, 5);
             EXPECT_EQ(j.VideoChannel, 3);
         }},
        {"rates of 0 ignored", "ar=0\nac=-2", "", [](auto& j) { EXPECT_EQ(j.AudioSampleRate, 44100); EXPECT_EQ(j.AudioChannels, 2); }},
        {"decimals", "adrift_threshold=0.25\ndts_delta_threshold=5\naq=3.5\nmuxdelay=0.5\nmuxpreload=0.25", "",
         [](auto& j) {
             // These read with '.', because the fixture sets '.' as the decimal separator before
             // each row.
             EXPECT_FLOAT_EQ(j.AudioDriftThreshold, 0.25f);
             EXPECT_FLOAT_EQ(j.DtsDeltaThreshold, 5.0f);
             EXPECT_FLOAT_EQ(j.AudioQScale, 3.5f);
             EXPECT_FLOAT_EQ(j.MuxMaxDelay, 0.5f);
             EXPECT_FLOAT_EQ(j.MuxPreload, 0.25f);
         }},
        {"texts", "passlogfile=/tmp/x\nalang=eng\nslang=fre\ntitle=T=1\nauthor=A\ncopyright=C\ncomment=\ngenre=G\nalbum=B\nrc_override=0,10,2\ntvstd=pal\nvstats_file=/tmp/v.log",
         "",
         [](auto& j) {
             // Texts are stored as given, including an empty comment.
             EXPECT_EQ(j.PassLogFileName, "/tmp/x");
             EXPECT_EQ(j.AudioLanguage, "eng");
             EXPECT_EQ(j.SubtitleLanguage, "fre");
             // Only the first = splits the line, so the title keeps "T=1".
             EXPECT_EQ(j.Title, "T=1");
             EXPECT_EQ(j.Author, "A");
             EXPECT_EQ(j.Copyright, "C");
             EXPECT_EQ(j.Comment, "");
             EXPECT_EQ(j.Genre, "G");
             EXPECT_EQ(j.Album, "B");
             EXPECT_EQ(j.RcOverride, "0,10,2");
             EXPECT_EQ(j.VideoStandard, "pal");
             EXPECT_EQ(j.VideoStatsFileName, "/tmp/v.log");
         }},
        {"fs hexadecimal", "fs=$10", "", [](auto& j) { EXPECT_EQ(j.LimitFileSize, 16u); }},
        {"fs 64 bits", "fs=5000000000", "", [](auto& j) { EXPECT_EQ(j.LimitFileSize, 5000000000u); }},
        {"fs text", "fs=abc", "'abc' is not a valid integer value", nullptr},
        {"vol not a number", "vol=loud", "'loud' is not a valid integer value", nullptr},
        {"muxdelay not a number", "muxdelay=soon", "'soon' is not a valid floating point value", nullptr},
        {"new stream without an output", "newaudio", "At least one output file must be specified", nullptr},
        // line forms
        {"CR, LF, CRLF and empty lines", "\r\n  r=25\r\n\r\rs=320x240\n\naspect=4:3  \r\n", "",
         [](auto& j) {
             // CR, LF and CRLF each end a line, empty lines are skipped, and all three settings
             // land.
             EXPECT_EQ(j.FrameRate.num, 25);
             EXPECT_EQ(j.FrameWidth, 320);
             EXPECT_NEAR(j.FrameAspectRatio, 1.3333, 1e-4);
         }},
        {"names and values are not trimmed", "r=25\n s=320x240", "", [](auto& j) { EXPECT_EQ(j.FrameWidth, 0); }},
        {"value keeps further =", "comment=a=b=c", "", [](auto& j) { EXPECT_EQ(j.Comment, "a=b=c"); }},
        {"verbosity", "v=2", "", [](auto& j) { EXPECT_EQ(j.Verbosity, 2); EXPECT_EQ(LogVerbosity.load(), 2); }},
    };
    return cases;
}

// Each row runs on a fresh job from the fixture.
class OptionLines : public TOptionJob, public ::testing::WithParamInterface<TLineCase> {};

// Apply's text must match the row's Error exactly, and "" means every line applied.
TEST_P(OptionLines, ApplyOrRaiseTheirText)
{
    const TLineCase& c = GetParam();
    EXPECT_EQ(Apply(c.Lines), c.Error);
    if (c.Check)
        c.Check(*Job);
}

// Rows are named by index, and operator<< prints their titles.
INSTANTIATE_TEST_SUITE_P(Table, OptionLines, ::testing::ValuesIn(LineCases()));

// What each step of the set-up uses up (back at its default after the step, however the step
// ends) and what it leaves for the steps after it. The opens below fail on a missing file or
// folder: what they use up is gone all the same.
enum class TStep { InputOpen, OutputOpen, VideoStream, AudioStream, SubtitleStream };

// Cleared asserts the settings the step put back to default. Kept asserts the settings it left for
// later steps.
struct TUsedUpCase {
    const char* Title;
    TStep Step;
    std::function<void(const TFFmpegHlpr&)> Cleared;
    std::function<void(const TFFmpegHlpr&)> Kept;
};

std::ostream& operator<<(std::ostream& AOut, const TUsedUpCase& ACase) { return AOut << ACase.Title; }

// Every setting that some step uses up, and two that none does. The copy flags, which the codec
// name "copy" would set in place of the names here, are set by hand (SetCopyFlags).
const std::string UsedUpLines = "f=avi\nvc=3\nre=1\nvcodec=mpeg4\nacodec=mp2\nscodec=dvdsub\nalang=eng\nslang=fre\n"
                                "vn=1\nan=1\nsn=1\nss=2\ns=320x240\ntitle=T";

// The copy flags are set by hand after Apply, because vcodec=copy would replace the codec names
// under test.
void SetCopyFlags(TFFmpegHlpr& AJob) { AJob.VideoStreamCopy = AJob.AudioStreamCopy = AJob.SubtitleStreamCopy = 1; }

// The order of TKind must match the rows of the flags table in ExpectFlags.
enum TKind { Video, Audio, Subtitle };

// A kind's disable and copy flags, as a step leaves them: AKept (both 1), or cleared.
void ExpectFlags(const TFFmpegHlpr& AJob, TKind AKind, bool AKept)
{
    // Pointers to members of TJobSettings let one table reach each kind's disable flag and copy
    // flag through the job.
    static constexpr struct {
        int TJobSettings::*Disable;
        int TJobSettings::*Copy;
    } flags[] = {{&TJobSettings::VideoDisable, &TJobSettings::VideoStreamCopy},
                 {&TJobSettings::AudioDisable, &TJobSettings::AudioStreamCopy},
                 {&TJobSettings::SubtitleDisable, &TJobSettings::SubtitleStreamCopy}};
    // AKept expects both flags at 1; cleared expects both at 0.
    EXPECT_EQ(AJob.*flags[AKind].Disable, AKept ? 1 : 0) << "disable flag of kind " << AKind;
    EXPECT_EQ(AJob.*flags[AKind].Copy, AKept ? 1 : 0) << "copy flag of kind " << AKind;
}

const std::vector<TUsedUpCase>& UsedUpCases()
{
    static const std::vector<TUsedUpCase> cases = {
        {"input open", TStep::InputOpen,
         [](auto& j) {
             // The failed input open clears both forced formats, vc, re, the three codec names and
             // the start time.
             EXPECT_EQ(j.ForcedInputFormat, nullptr);
             EXPECT_EQ(j.ForcedOutputFormat, nullptr);
             EXPECT_EQ(j.VideoChannel, 0);
             EXPECT_EQ(j.RateEmulation, 0);
             EXPECT_EQ(j.VideoCodecName, "");
             EXPECT_EQ(j.AudioCodecName, "");
             EXPECT_EQ(j.SubtitleCodecName, "");
             EXPECT_EQ(j.StartTime, 0);
         },
         [](auto& j) {
             // The languages, the frame size, the title and all copy and disable flags survive the
             // input open.
             EXPECT_EQ(j.AudioLanguage, "eng");
             EXPECT_EQ(j.SubtitleLanguage, "fre");
             EXPECT_EQ(j.FrameWidth, 320);
             EXPECT_EQ(j.Title, "T");
             ExpectFlags(j, Video, true);
             ExpectFlags(j, Audio, true);
             ExpectFlags(j, Subtitle, true);
         }},
        // Its streams' builders run before it fails, and use up their own settings; here every kind
        // is disabled, so none runs and each kind's flags stay for the next output.
        {"output open", TStep::OutputOpen,
         [](auto& j) {
             // The failed output open clears both forced formats.
             EXPECT_EQ(j.ForcedInputFormat, nullptr);
             EXPECT_EQ(j.ForcedOutputFormat, nullptr);
         },
         [](auto& j) {
             // vc, re and ss, which the input open uses up, survive the output open.
             EXPECT_EQ(j.VideoChannel, 3);
             EXPECT_EQ(j.RateEmulation, 1);
             EXPECT_EQ(j.StartTime, 2000000);
             EXPECT_EQ(j.FrameWidth, 320);
             EXPECT_EQ(j.Title, "T");
             ExpectFlags(j, Video, true);
             ExpectFlags(j, Audio, true);
             ExpectFlags(j, Subtitle, true);
         }},
        {"video stream", TStep::VideoStream,
         [](auto& j) {
             // The video build clears the video codec name and both video flags.
             EXPECT_EQ(j.VideoCodecName, "");
             ExpectFlags(j, Video, false);
         },
         [](auto& j) {
             ExpectFlags(j, Audio, true);
             ExpectFlags(j, Subtitle, true);
             EXPECT_EQ(j.AudioCodecName, "mp2");
             EXPECT_EQ(j.AudioLanguage, "eng");
             EXPECT_EQ(j.SubtitleCodecName, "dvdsub");
             EXPECT_EQ(j.SubtitleLanguage, "fre");
             // The forced output format survives a stream build.
             EXPECT_NE(j.ForcedOutputFormat, nullptr);
             EXPECT_EQ(j.VideoChannel, 3);
         }},
        {"audio stream", TStep::AudioStream,
         [](auto& j) {
             // The audio build clears the audio name, the audio language and both audio flags.
             EXPECT_EQ(j.AudioCodecName, "");
             EXPECT_EQ(j.AudioLanguage, "");
             ExpectFlags(j, Audio, false);
         },
         [](auto& j) {
             ExpectFlags(j, Video, true);
             ExpectFlags(j, Subtitle, true);
             EXPECT_EQ(j.VideoCodecName, "mpeg4");
             EXPECT_EQ(j.SubtitleCodecName, "dvdsub");
             EXPECT_EQ(j.SubtitleLanguage, "fre");
             EXPECT_NE(j.ForcedOutputFormat, nullptr);
         }},
        {"subtitle stream", TStep::SubtitleStream,
         [](auto& j) {
             // The subtitle build clears the subtitle name, the subtitle language and both
             // subtitle flags.
             EXPECT_EQ(j.SubtitleCodecName, "");
             EXPECT_EQ(j.SubtitleLanguage, "");
             ExpectFlags(j, Subtitle, false);
         },
         [](auto& j) {
             ExpectFlags(j, Video, true);
             ExpectFlags(j, Audio, true);
             EXPECT_EQ(j.VideoCodecName, "mpeg4");
             EXPECT_EQ(j.AudioCodecName, "mp2");
             EXPECT_EQ(j.AudioLanguage, "eng");
             EXPECT_NE(j.ForcedOutputFormat, nullptr);
         }},
    };
    return cases;
}

class UsedUpSettings : public TOptionJob, public ::testing::WithParamInterface<TUsedUpCase> {
protected:
    // Takes one step: an open of a missing path, or one stream build into a matroska context that
    // is thrown away afterwards.
    void Take(TStep AStep)
    {
        const std::string missing = "/nonexistent-orvelle-folder/clip.avi";
        // The open returns false for the missing path, and the row then checks what it used up
        // anyway.
        if (AStep == TStep::InputOpen) {
            EXPECT_FALSE(Job->OpenInputFile(missing));
            return;
        }
        if (AStep == TStep::OutputOpen) {
            EXPECT_FALSE(Job->OpenOutputFile(missing));
            return;
        }
        // The context is allocated for matroska. TOutputContextPtr takes ownership and frees it
        // when Take returns.
        AVFormatContext* raw = nullptr;
        AVFormatHlpr::avformat_alloc_output_context2(&raw, nullptr, "matroska", "clip.mkv");
        ASSERT_NE(raw, nullptr);
        const TOutputContextPtr output(raw);
        // The member pointer picks the builder; any step other than video or audio means subtitle.
        void (TCustomFFmpegHlpr::*build)(AVFormatContext*) = AStep == TStep::VideoStream ? &TCustomFFmpegHlpr::NewVideoStream
                                                            : AStep == TStep::AudioStream ? &TCustomFFmpegHlpr::NewAudioStream
                                                                                          : &TCustomFFmpegHlpr::NewSubtitleStream;
        // The builder must not throw, even though vn, an and sn are all set.
        EXPECT_NO_THROW((Job.get()->*build)(output.get()));
        // Called while output is still alive, before the row's checks run.
        Job->ReleaseStreamSetups();
    }
};

TEST_P(UsedUpSettings, StepClearsItsOwnAndKeepsTheRest)
{
    const TUsedUpCase& c = GetParam();
    // ASSERT ends the row if the lines do not apply, because the checks assume they did.
    ASSERT_EQ(Apply(UsedUpLines), "");
    // The copy flags are set after Apply, so the lines cannot overwrite them.
    SetCopyFlags(*Job);
    Take(c.Step);
    c.Cleared(*Job);
    c.Kept(*Job);
}

INSTANTIATE_TEST_SUITE_P(Table, UsedUpSettings, ::testing::ValuesIn(UsedUpCases()));

}  // namespace
