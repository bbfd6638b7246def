// The dispatcher's generic options, private options, notices and codec and format lookups.
#include <gtest/gtest.h>

#include <functional>
#include <regex>
#include <string>

#include "tests/engine/OptionFixtures.h"

namespace {

using OptionDispatcher = optiontest::TOptionJob;

// Names the dispatcher ignores on purpose each give one info line, of the form "Do nothing: option
// - <name>", but only while a handler is attached to OnJobLog. With the handler cleared, the same
// kind of names still apply without error and leave Logs empty.
TEST_F(OptionDispatcher, IgnoredNamesAreReportedOnlyWhenConnected)
{
    // L takes a value and still only logs, and benchmark and vpre raise nothing, so Apply returns
    // "" for all three lines.
    EXPECT_EQ(Apply("L=anything\nbenchmark\nvpre=slow"), "");
    EXPECT_EQ(InfoLines(), (std::vector<std::string>{"Do nothing: option - L", "Do nothing: option - benchmark",
                                                     "Do nothing: option - vpre"}));
    Logs.clear();
    // With OnJobLog null the notice has nowhere to go; the next lines show that the lines still
    // apply and nothing reaches Logs.
    Job->OnJobLog = nullptr;
    EXPECT_EQ(Apply("h\nversion"), "");
    EXPECT_TRUE(Logs.empty());
}

TEST_F(OptionDispatcher, LowerCaseLIsAGenericNameAndDropsSilently)
{
    // Four lines that reach no setting: l (lower case, unlike the ignored L), an unknown name, b
    // with a blank value and a line with an empty name. None raises, none logs, and none is
    // recorded in SetOptionNames.
    EXPECT_EQ(Apply("l=1\nnosuchoption=5\nb= \n =5"), "");
    EXPECT_TRUE(Logs.empty());
    EXPECT_TRUE(Job->SetOptionNames.empty());
    // SetDefaultOption reports the same three refusals as false: an unknown name, a value of only
    // spaces, and an empty name.
    EXPECT_FALSE(Job->SetDefaultOption("nosuchoption", "5"));
    EXPECT_FALSE(Job->SetDefaultOption("b", "  "));
    EXPECT_FALSE(Job->SetDefaultOption("", "5"));
}

// audioBefore is read first so the test does not depend on the audio default. b, maxrate and
// minrate then reach the video holder only: audio b keeps audioBefore and audio maxrate stays 0.
// ab reaches audio b and leaves video b at 500000.
TEST_F(OptionDispatcher, BitRatesKeepTheirOldVideoOnlyMeaning)
{
    const int64_t audioBefore = CodecInt(AVMEDIA_TYPE_AUDIO, "b");
    EXPECT_EQ(Apply("b=500000\nmaxrate=600000\nminrate=100000"), "");
    EXPECT_EQ(CodecInt(AVMEDIA_TYPE_VIDEO, "b"), 500000);
    EXPECT_EQ(CodecInt(AVMEDIA_TYPE_VIDEO, "maxrate"), 600000);
    EXPECT_EQ(CodecInt(AVMEDIA_TYPE_AUDIO, "b"), audioBefore);
    EXPECT_EQ(CodecInt(AVMEDIA_TYPE_AUDIO, "maxrate"), 0);
    EXPECT_EQ(Apply("ab=192000"), "");
    EXPECT_EQ(CodecInt(AVMEDIA_TYPE_AUDIO, "b"), 192000);
    EXPECT_EQ(CodecInt(AVMEDIA_TYPE_VIDEO, "b"), 500000);
    // The names of the accepted options, as FFmpeg spells them, in order.
    std::vector<std::string> names(Job->SetOptionNames.begin(), Job->SetOptionNames.end());
    // ab is recorded as ab, although it lands on the audio holder's b, and the names keep the
    // order of the lines.
    EXPECT_EQ(names, (std::vector<std::string>{"b", "maxrate", "minrate", "ab"}));
}

TEST_F(OptionDispatcher, PrefixedNamesAreTriedWithoutTheirFirstLetter)
{
    // vb and abt are not holder names, so the dispatcher drops the first letter and lets it pick
    // the kind: vb becomes video b=700000 and abt becomes audio bt=3000.
    EXPECT_EQ(Apply("vb=700000\nabt=3000"), "");
    EXPECT_EQ(CodecInt(AVMEDIA_TYPE_VIDEO, "b"), 700000);
    EXPECT_EQ(CodecInt(AVMEDIA_TYPE_AUDIO, "bt"), 3000);
    EXPECT_EQ(CodecInt(AVMEDIA_TYPE_VIDEO, "bt"), 4000000);  // the video type's own default stays
}

// A holder is made by the first line that sets a value on it, and by nothing else, so that jobs
// waiting in a queue hold none they do not need.
TEST_F(OptionDispatcher, HoldersAreMadeOnlyByTheLinesThatSetThem)
{
    // Each row pairs one line with the holders that exist after it is applied to a freshly reset
    // job. crf is private, so it makes no holder; g is video only; flags is on all three codec
    // kinds, so it makes all three. Format and scaler holders come only from their own names.
    struct TCase {
        const char* Line;
        bool Video, Audio, Subtitle, Format, Scaler;
    } cases[] = {
        {"", false, false, false, false, false},
        {"nosuchoption=5", false, false, false, false, false},
        {"crf=23", false, false, false, false, false},  // a codec's private option
        {"b= ", false, false, false, false, false},
        {"g=15", true, false, false, false, false},
        {"ab=64000", false, true, false, false, false},
        {"packetsize=2324", false, false, false, true, false},
        {"sws_flags=bilinear", false, false, false, false, true},
        {"flags=+gray", true, true, true, false, false},
    };
    for (const TCase& c : cases) {
        // Reset drops the holders the previous row made, so each row starts with none.
        Job->Reset();
        EXPECT_EQ(Apply(c.Line), "") << c.Line;
        // Each holder is a smart pointer, which converts to true only when the holder has been
        // made.
        EXPECT_EQ(static_cast<bool>(Job->AVCodecOpts[AVMEDIA_TYPE_VIDEO]), c.Video) << c.Line;
        EXPECT_EQ(static_cast<bool>(Job->AVCodecOpts[AVMEDIA_TYPE_AUDIO]), c.Audio) << c.Line;
        EXPECT_EQ(static_cast<bool>(Job->AVCodecOpts[AVMEDIA_TYPE_SUBTITLE]), c.Subtitle) << c.Line;
        EXPECT_EQ(static_cast<bool>(Job->AVFormatOpts), c.Format) << c.Line;
        EXPECT_EQ(static_cast<bool>(Job->SwsOpts), c.Scaler) << c.Line;
    }
    // A holder made later reads as its kind's defaults, as one made at once did.
    Job->Reset();
    EXPECT_EQ(Apply("g=15"), "");
    // The two kinds read different defaults: 128000 for audio b and 200000 for video b.
    EXPECT_EQ(CodecInt(AVMEDIA_TYPE_AUDIO, "b"), 128000);
    EXPECT_EQ(CodecInt(AVMEDIA_TYPE_VIDEO, "b"), 200000);
    int64_t flags = 0;
    AVUtilHlpr::av_opt_get_int(Job->SwsOpts.get(), "sws_flags", 0, &flags);
    // The scaler's default flag reads back as SWS_BICUBIC.
    EXPECT_EQ(flags, SWS_BICUBIC);
    // The job's clean-up frees what the lines made.
    Job->Cleanup();
    // After Cleanup, both the video holder and the scaler holder are empty again.
    EXPECT_FALSE(Job->AVCodecOpts[AVMEDIA_TYPE_VIDEO]);
    EXPECT_FALSE(Job->SwsOpts);
}

TEST_F(OptionDispatcher, GopIsTheOldNameOfG)
{
    // gop is accepted, and its value 15 lands on the video holder's g.
    EXPECT_TRUE(Job->SetDefaultOption("gop", "15"));
    EXPECT_EQ(CodecInt(AVMEDIA_TYPE_VIDEO, "g"), 15);
    // SetDefaultOptionInt routes packetsize to the format holder, where FormatInt reads it back.
    EXPECT_TRUE(Job->SetDefaultOptionInt("packetsize", 2324));
    EXPECT_EQ(FormatInt("packetsize"), 2324);
    // sws_flags takes a named value, and bilinear reads back as SWS_BILINEAR on the scaler holder.
    EXPECT_TRUE(Job->SetDefaultOption("sws_flags", "bilinear"));
    int64_t flags = 0;
    AVUtilHlpr::av_opt_get_int(Job->SwsOpts.get(), "sws_flags", 0, &flags);
    EXPECT_EQ(flags, SWS_BILINEAR);
}

TEST_F(OptionDispatcher, RefusedValuesReturnFalseWithoutAnyMessage)
{
    // The library's own complaints would reach a converter's OnLog through the log callback.
    TLumoAVConverter converter;
    // libraryLines collects every message the converter's log callback passes to OnLog.
    std::vector<std::string> libraryLines;
    converter.SetOnLog([&](int, TLogLevel, const std::string& AMsg) { libraryLines.push_back(AMsg); });
    // Three values are refused: non-numbers for the integer options b and g, and a word crf does
    // not take. Each call returns false.
    EXPECT_FALSE(Job->SetDefaultOption("b", "abc"));
    EXPECT_FALSE(Job->SetDefaultOption("g", "many"));
    EXPECT_FALSE(Job->SetDefaultOption("crf", "soft"));
    // front() is streamed only when the expectation fails, that is, only when the vector is not
    // empty.
    EXPECT_TRUE(libraryLines.empty()) << libraryLines.front();
    // A refused value leaves no name in SetOptionNames.
    EXPECT_TRUE(Job->SetOptionNames.empty());
    // Outside the dispatcher the same refusal is logged, so the callback is indeed listening.
    AVUtilHlpr::av_opt_set(Job->AVCodecOpts[0].get(), "b", "abc", 0);
    EXPECT_FALSE(libraryLines.empty());
}

TEST_F(OptionDispatcher, PrivateOptionsAreKeptPerKindForTheOpenCalls)
{
    // crf is not a generic option, so it is not set on a holder. It is kept as text in the video
    // kind's private map for the codec open.
    EXPECT_TRUE(Job->SetDefaultOption("crf", "23"));
    EXPECT_EQ(Job->CodecPrivateOpts[AVMEDIA_TYPE_VIDEO].at("crf"), "23");
    // The integer 10080000 is stored in the muxer map as its decimal text.
    EXPECT_TRUE(Job->SetDefaultOptionInt("muxrate", 10080000));
    EXPECT_EQ(Job->MuxerPrivateOpts.at("muxrate"), "10080000");
    EXPECT_TRUE(Job->SetDefaultOption("preload", "439999"));
    EXPECT_EQ(Job->MuxerPrivateOpts.at("preload"), "439999");
    // An upper-case flag after + is turned into the private option scan_offset, with the value
    // "1".
    EXPECT_TRUE(Job->SetDefaultOption("flags", "+SCAN_OFFSET"));
    EXPECT_EQ(Job->CodecPrivateOpts[AVMEDIA_TYPE_VIDEO].at("scan_offset"), "1");
    EXPECT_TRUE(Job->SetOptionNames.empty());  // none of them is on an option context

    // NewCodecOptions builds a new AVDictionary from the kind's private map. The caller owns it
    // and frees it with av_dict_free.
    AVDictionary* dict = Job->NewCodecOptions(AVMEDIA_TYPE_VIDEO);
    ASSERT_NE(dict, nullptr);
    EXPECT_STREQ(AVUtilHlpr::av_dict_get(dict, "crf", nullptr, 0)->value, "23");
    AVUtilHlpr::av_dict_free(&dict);
    // A kind with no private entries gives nullptr, not an empty dictionary.
    EXPECT_EQ(Job->NewCodecOptions(AVMEDIA_TYPE_AUDIO), nullptr);
    dict = Job->NewMuxerOptions();
    // The muxer dictionary holds exactly two entries: muxrate and preload.
    EXPECT_EQ(AVUtilHlpr::av_dict_count(dict), 2);
    AVUtilHlpr::av_dict_free(&dict);
}

TEST_F(OptionDispatcher, PrivateValuesThatNoCodecTakesAreDropped)
{
    // crf=soft is refused because no codec takes that value, so nothing is kept for the open.
    EXPECT_FALSE(Job->SetDefaultOption("crf", "soft"));
    EXPECT_TRUE(Job->CodecPrivateOpts[AVMEDIA_TYPE_VIDEO].empty());
    // A scan offset flag together with a generic flag: each goes to its own place.
    EXPECT_TRUE(Job->SetDefaultOption("flags", "+SCAN_OFFSET+qscale"));
    EXPECT_EQ(Job->CodecPrivateOpts[AVMEDIA_TYPE_VIDEO].at("scan_offset"), "1");
    EXPECT_NE(CodecInt(AVMEDIA_TYPE_VIDEO, "flags") & AV_CODEC_FLAG_QSCALE, 0);
}

TEST_F(OptionDispatcher, DebugSetsEveryVerbosityToDebug)
{
    // debug, with any value, sets three levels together: the job's Verbosity, the process-wide
    // LogVerbosity, and the library's log level.
    EXPECT_EQ(Apply("debug=1"), "");
    EXPECT_EQ(Job->Verbosity, 2);
    EXPECT_EQ(LogVerbosity.load(), 2);
    EXPECT_EQ(AVUtilHlpr::av_log_get_level(), AV_LOG_DEBUG);
    // Checked again after every later generic option.
    Job->SetVerbose(0);
    EXPECT_EQ(AVUtilHlpr::av_log_get_level(), AV_LOG_ERROR);
    // The next generic option applies debug again, so Verbosity goes back to 2.
    EXPECT_TRUE(Job->SetDefaultOption("g", "12"));
    EXPECT_EQ(Job->Verbosity, 2);
}

TEST_F(OptionDispatcher, SetVerboseMapsToFFmpegsScale)
{
    // Each pair maps an engine level to the library level it must produce, from -1 (quiet) up to 3
    // (trace).
    const std::pair<int, int> levels[] = {{-1, AV_LOG_QUIET}, {0, AV_LOG_ERROR}, {1, AV_LOG_INFO}, {2, AV_LOG_DEBUG},
                                          {3, AV_LOG_TRACE}};
    for (const auto& [engine, ffmpeg] : levels) {
        // SetVerbose stores the engine level both on the job and in the process-wide LogVerbosity.
        Job->SetVerbose(engine);
        EXPECT_EQ(Job->Verbosity, engine);
        EXPECT_EQ(LogVerbosity.load(), engine);
        EXPECT_EQ(AVUtilHlpr::av_log_get_level(), ffmpeg);
    }
}

TEST_F(OptionDispatcher, LowBitRateWarns)
{
    // b=64 warns and ab=128000 does not, so exactly one warning line is logged.
    EXPECT_EQ(Apply("b=64\nab=128000"), "");
    EXPECT_EQ(InfoLines(),
              (std::vector<std::string>{"WARNING: The bitrate parameter is set too low. It takes bits/s as argument, not kbits/s"}));
    Logs.clear();
    // A low audio rate warns just as a low video rate does.
    EXPECT_EQ(Apply("ab=96"), "");
    EXPECT_EQ(InfoLines().size(), 1u);
    // SetBitrate returns false for an empty or non-numeric value.
    EXPECT_FALSE(Job->SetBitrate("b", ""));
    EXPECT_FALSE(Job->SetBitrate("b", "abc"));
}

TEST_F(OptionDispatcher, PixelFormatListAndLookup)
{
    // list logs a header line starting with "name", then one line per pixel format descriptor,
    // starting with yuv420p.
    EXPECT_EQ(Apply("pix_fmt=list"), "");
    const auto lines = InfoLines();
    // The test counts descriptors by walking ids from 0 until av_pix_fmt_desc_get returns null.
    int formats = 0;
    while (AVUtilHlpr::av_pix_fmt_desc_get(static_cast<AVPixelFormat>(formats)))
        ++formats;
    // The expected count is one header line plus one line per format.
    ASSERT_EQ(lines.size(), static_cast<size_t>(formats) + 1);
    EXPECT_EQ(lines[0].rfind("name", 0), 0u);
    EXPECT_EQ(lines[1].rfind("yuv420p", 0), 0u);
    // Listing leaves PixelFormat at -1.
    EXPECT_EQ(Job->PixelFormat, -1);
    EXPECT_EQ(Apply("pix_fmt=yuv422p"), "");
    EXPECT_EQ(Job->PixelFormat, AV_PIX_FMT_YUV422P);
    // "List" is not the list keyword and names no format, so PixelFormat becomes AV_PIX_FMT_NONE
    // without an error.
    EXPECT_EQ(Apply("pix_fmt=List"), "");  // only the exact "list" lists
    EXPECT_EQ(Job->PixelFormat, AV_PIX_FMT_NONE);
}

TEST_F(OptionDispatcher, PgmyuvNoticeAndUnknownFormats)
{
    // pgmyuv is replaced by image2, with one info notice.
    EXPECT_NO_THROW(Job->SetInputFormat("pgmyuv"));
    EXPECT_STREQ(Job->ForcedInputFormat->name, "image2");
    EXPECT_EQ(InfoLines(), (std::vector<std::string>{"pgmyuv format is deprecated, use image2"}));
    // An unknown name throws FFMpegException with the name in its text. ADD_FAILURE marks the case
    // where no exception was thrown.
    try {
        Job->SetInputFormat("nosuchdemuxer");
        ADD_FAILURE();
    } catch (const FFMpegException& e) {
        EXPECT_STREQ(e.what(), "Unknown input format: nosuchdemuxer");
    }
    try {
        Job->SetOutputFormat("nosuchmuxer");
        ADD_FAILURE();
    } catch (const FFMpegException& e) {
        EXPECT_STREQ(e.what(), "Unknown output format: nosuchmuxer");
    }
    // An empty output name is accepted without throwing.
    EXPECT_NO_THROW(Job->SetOutputFormat(""));
    EXPECT_NO_THROW(Job->SetOutputFormat("mp4"));
    EXPECT_STREQ(Job->ForcedOutputFormat->name, "mp4");
}

TEST_F(OptionDispatcher, FindCodecNamesKindAndType)
{
    // id starts as MPEG4 so the test can show that an empty name returns true and overwrites id
    // with AV_CODEC_ID_NONE.
    AVCodecID id = AV_CODEC_ID_MPEG4;
    EXPECT_TRUE(Job->FindCodec("", AVMEDIA_TYPE_VIDEO, true, id));
    EXPECT_EQ(id, AV_CODEC_ID_NONE);
    EXPECT_TRUE(Job->FindCodec("mpeg2video", AVMEDIA_TYPE_VIDEO, true, id));
    EXPECT_EQ(id, AV_CODEC_ID_MPEG2VIDEO);
    // libfaac is accepted as a name and resolves to AAC.
    EXPECT_TRUE(Job->FindCodec("libfaac", AVMEDIA_TYPE_AUDIO, true, id));
    EXPECT_EQ(id, AV_CODEC_ID_AAC);
    // A failure returns false and sets LastErrMsg. The bool picks encoder or decoder, and the text
    // tells an unknown name apart from a codec of the wrong media type.
    EXPECT_FALSE(Job->FindCodec("nosuchcodec", AVMEDIA_TYPE_VIDEO, true, id));
    EXPECT_EQ(Job->LastErrMsg, "Unknown encoder 'nosuchcodec'");
    // mp2 is found but is not a video encoder, which gives "Invalid encoder type".
    EXPECT_FALSE(Job->FindCodec("mp2", AVMEDIA_TYPE_VIDEO, true, id));
    EXPECT_EQ(Job->LastErrMsg, "Invalid encoder type 'mp2'");
    EXPECT_FALSE(Job->FindCodec("mp3", AVMEDIA_TYPE_VIDEO, false, id));
    EXPECT_EQ(Job->LastErrMsg, "Invalid decoder type 'mp3'");
    EXPECT_FALSE(Job->FindCodec("nosuchcodec", AVMEDIA_TYPE_AUDIO, false, id));
    EXPECT_EQ(Job->LastErrMsg, "Unknown decoder 'nosuchcodec'");
}

TEST_F(OptionDispatcher, VStatsNamesAFileInTheProgramFolderByTheTimeOfDay)
{
    // The value is ignored. The file name is built from a folder path and the current time of day.
    EXPECT_EQ(Apply("vstats=ignored"), "");
    // The pattern expects an absolute path, then vstats_, six digits for hours, minutes and
    // seconds, then .log.
    EXPECT_TRUE(std::regex_match(Job->VideoStatsFileName, std::regex("/.*/vstats_[0-2][0-9][0-5][0-9][0-6][0-9]\\.log")))
        << Job->VideoStatsFileName;
}

TEST_F(OptionDispatcher, DecimalsFollowTheUsersSeparator)
{
    // With ',' as the separator, "0.5" is refused. The fixture puts '.' back on tear-down.
    SetDecimalSeparator(',');
    EXPECT_EQ(Apply("muxdelay=0.5"), "'0.5' is not a valid floating point value");
    // With the same separator, 0,25 and 1,5 are read as 0.25 and 1.5.
    EXPECT_EQ(Apply("muxdelay=0,25\naspect=1,5"), "");
    EXPECT_FLOAT_EQ(Job->MuxMaxDelay, 0.25f);
    EXPECT_FLOAT_EQ(Job->FrameAspectRatio, 1.5f);
}

// Every name of the vocabulary with awkward values: applied, or refused with a text of one of the
// two kinds, never anything else.
TEST_F(OptionDispatcher, EveryNameWithBadValuesIsAppliedOrRefused)
{
    // The names cover every option name of the vocabulary, plus some generic and private names.
    const char* names[] = {
        "L", "h", "version", "formats", "f", "i", "y", "map", "map_meta_data", "t", "fs", "ss", "itsoffset", "title",
        "timestamp", "author", "copyright", "comment", "genre", "album", "benchmark", "dump", "hex", "re",
        "loop_input", "loop_output", "v", "target", "threads", "vsync", "async", "adrift_threshold", "vglobal",
        "copyts", "shortest", "dts_delta_threshold", "programid", "b", "vb", "vframes", "dframes", "r", "s",
        "aspect", "pix_fmt", "croptop", "cropbottom", "cropleft", "cropright", "padtop", "padbottom", "padleft",
        "padright", "padcolor", "intra", "vn", "vdt", "qscale", "qdiff", "rc_override", "vcodec", "me_threshold",
        "strict", "sameq", "pass", "passlogfile", "deinterlace", "psnr", "vstats", "vstats_file", "vhook",
        "intra_matrix", "inter_matrix", "top", "dc", "vtag", "newvideo", "qphist", "ab", "aframes", "aq", "ar",
        "ac", "an", "acodec", "atag", "vol", "newaudio", "alang", "sn", "scodec", "newsubtitle", "slang", "vc",
        "tvstd", "isync", "muxdelay", "muxpreload", "absf", "vbsf", "sbsf", "apre", "vpre", "spre",
        // generic names too
        "g", "debug", "flags", "crf", "sws_flags", "packetsize"};
    // Awkward values: empty, non-numeric, out of range, hexadecimal with $, half-formed presets,
    // invalid UTF-8, printf directives and 3000 digits.
    const char* values[] = {"", "abc", "-1", "0", "3", "99999999999", "1:2", "1e308", "-2147483648", "$FFFFFFFF",
                            "pal-dvd", "ntsc-", "\xff\xfe", "%s%n%d", std::string(3000, '9').c_str()};
    const std::string longValue(3000, '9');
    for (const char* name : names) {
        for (const char* raw : values) {
            const std::string value = raw == values[14] ? longValue : std::string(raw);
            // A new job per pair, sharing Lock, keeps one value's effects from reaching the next
            // pair.
            TFFmpegHlpr job(Lock);
            job.Reset();
            try {
                // Only the two exception types the options raise are acceptable. Anything else
                // fails with the name and value, and a crash would end the run.
                job.SetOption(name, value);
            } catch (const FFMpegException&) {
            } catch (const EConvertError&) {
            } catch (const std::exception& e) {
                ADD_FAILURE() << name << "=" << value << ": " << e.what();
            }
        }
    }
}

// A clean-up gives back the settings the job held in allocations of its own, with the two
// languages; every other setting keeps what its line gave it.
struct TCleanupCase {
    // Name labels the row in test names and printed output.
    const char* Name;
    std::string Line;
    std::function<bool(const TFFmpegHlpr&)> Holds;  // the line's value is in place
};

// PrintTo lets gtest show a row by its Name instead of dumping its bytes.
void PrintTo(const TCleanupCase& ARow, std::ostream* AOut) { *AOut << ARow.Name; }

// Builds "16" followed by 63 more ",16", which is a full list of 64 coefficients.
const std::string Coefficients = [] {
    std::string s = "16";
    for (int i = 1; i < 64; ++i)
        s += ",16";
    return s;
}();

// Each of these settings is expected to go back to its default after Cleanup. The SetOptionNames
// row holds one name after g=15 and none afterwards.
const TCleanupCase ReleasedCases[] = {
    {"IntraMatrix", "intra_matrix=" + Coefficients, [](auto& j) { return static_cast<bool>(j.IntraMatrix); }},
    {"InterMatrix", "inter_matrix=" + Coefficients, [](auto& j) { return static_cast<bool>(j.InterMatrix); }},
    {"RcOverride", "rc_override=0,10,2", [](auto& j) { return j.RcOverride == "0,10,2"; }},
    {"VideoCodecName", "vcodec=mpeg4", [](auto& j) { return j.VideoCodecName == "mpeg4"; }},
    {"AudioCodecName", "acodec=mp2", [](auto& j) { return j.AudioCodecName == "mp2"; }},
    {"AudioLanguage", "alang=eng", [](auto& j) { return j.AudioLanguage == "eng"; }},
    {"SubtitleCodecName", "scodec=srt", [](auto& j) { return j.SubtitleCodecName == "srt"; }},
    {"SubtitleLanguage", "slang=fre", [](auto& j) { return j.SubtitleLanguage == "fre"; }},
    {"VideoStatsFileName", "vstats_file=/tmp/v.log", [](auto& j) { return j.VideoStatsFileName == "/tmp/v.log"; }},
    {"VideoStandard", "tvstd=pal", [](auto& j) { return j.VideoStandard == "pal"; }},
    {"SetOptionNames", "g=15", [](auto& j) { return j.SetOptionNames.size() == 1; }},
};

// Each of these settings is expected to keep its line's value through Cleanup. ss=2 is held as
// 2000000.
const TCleanupCase KeptCases[] = {
    {"Title", "title=Holiday", [](auto& j) { return j.Title == "Holiday"; }},
    {"PassLogFileName", "passlogfile=/tmp/x", [](auto& j) { return j.PassLogFileName == "/tmp/x"; }},
    {"VideoStreamCopy", "vcodec=copy", [](auto& j) { return j.VideoStreamCopy == 1; }},
    {"FrameSize", "s=320x240", [](auto& j) { return j.FrameWidth == 320 && j.FrameHeight == 240; }},
    {"AudioSampleRate", "ar=22050", [](auto& j) { return j.AudioSampleRate == 22050; }},
    {"StartTime", "ss=2", [](auto& j) { return j.StartTime == 2000000; }},
    {"Verbosity", "v=2", [](auto& j) { return j.Verbosity == 2; }},
};

// Applies the row's line, then cleans up: whether the line's value is still in place.
class CleanupOfSettings : public optiontest::TOptionJob, public ::testing::WithParamInterface<TCleanupCase> {
protected:
    // Requires that the line applies and that its value holds before the clean-up. Returns whether
    // the value still holds afterwards.
    bool HoldsAfterCleanup()
    {
        const TCleanupCase& c = GetParam();
        EXPECT_EQ(Apply(c.Line), "");
        EXPECT_TRUE(c.Holds(*Job)) << "before the clean-up";
        Job->Cleanup();
        return c.Holds(*Job);
    }
};
// The two empty subclasses give two suites over the same helper, with opposite expectations.
class ReleasedByCleanup : public CleanupOfSettings {};
class KeptByCleanup : public CleanupOfSettings {};

TEST_P(ReleasedByCleanup, GoesBackToItsDefault) { EXPECT_FALSE(HoldsAfterCleanup()); }
TEST_P(KeptByCleanup, KeepsItsValue) { EXPECT_TRUE(HoldsAfterCleanup()); }

// Each row's Name becomes its test name suffix, so names must be unique within a table and valid
// identifiers.
const auto RowName = [](const auto& AInfo) { return std::string(AInfo.param.Name); };
INSTANTIATE_TEST_SUITE_P(Settings, ReleasedByCleanup, ::testing::ValuesIn(ReleasedCases), RowName);
INSTANTIATE_TEST_SUITE_P(Settings, KeptByCleanup, ::testing::ValuesIn(KeptCases), RowName);

}  // namespace
