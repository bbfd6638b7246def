// Creating outputs through SetOutputFile: a new file made at once and removed again when left empty
// (an existing one left alone),
// the refusals, the streams chosen and their encoder settings, the muxer's timing and metadata.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <sys/stat.h>
#include <vector>

#include "engine/ConverterJobs.h"
#include "engine/LumoAVConverter.h"
#include "tests/common/TestLibraries.h"

namespace {

namespace fs = std::filesystem;
using testmedia::TTempDir;

// The four generated inputs share one temporary folder. Ok turns true only when every generator
// call succeeds. The && chain stops at the first call that fails, so the later files are then not
// made.
struct TOutputMedia {
    TTempDir Dir;
    std::string Clip;       // 1 s, 160x120 at 10 fps with a mono tone
    std::string Audio;      // 1 s tone only
    std::string Video;      // 1 s picture only
    std::string Subtitled;  // picture and one subtitle stream
    bool Ok = false;

    TOutputMedia()
    {
        Clip = Dir.File("clip.avi");
        Audio = Dir.File("tone.wav");
        Video = Dir.File("picture.avi");
        Subtitled = Dir.File("subtitled.mkv");
        // One cue from 0 to 0.5 s. It is written to subs.srt here and also handed to MakeMediaWith
        // under the same name. The command refers to it as {subs.srt} and encodes it as an ass
        // subtitle track.
        const std::string cues = "1\n00:00:00,000 --> 00:00:00,500\nHello\n";
        std::ofstream(Dir.File("subs.srt")) << cues;
        Ok = testmedia::MakeClip(Clip, 1, "160x120:rate=10", "44100:1") &&
             testmedia::MakeClip(Audio, 1, "", "44100:1") && testmedia::MakeClip(Video, 1, "160x120:rate=10", "") &&
             testmedia::MakeMediaWith(Subtitled,
                                      "-f lavfi -i testsrc=size=160x120:rate=10:duration=1 -i {subs.srt} -c:v mpeg4 -c:s ass",
                                      {{"subs.srt", cues}});
    }
};

// Each test drives its own TLumoAVConverter against the shared media. The helpers reach into a
// job's FFmpeg state by the index AddInputFile returned, so each helper needs a valid index.
class OutputSetupTest : public testlibs::TMediaFixture<TOutputMedia> {
protected:
    // A job on AInput; its index.
    int AddJob(const std::string& AInput)
    {
        // A negative index marks a refused input. EXPECT_GE reports it with LastErrMsg but lets
        // the test go on, so the later helpers then get the bad index.
        const int index = Converter.AddInputFile(AInput, nullptr);
        EXPECT_GE(index, 0) << Converter.LastErrMsg;
        return index;
    }
    // Starts from the defaults InitOutputOptions fills in and adds only the option lines. These
    // are newline-separated key=value pairs such as "vcodec=copy\nacodec=copy". Returns
    // SetOutputFile's result; on a refusal the reason is in LastErrMsg.
    bool SetOutput(int AIndex, const std::string& AName, const std::string& AOptions = "")
    {
        TOutputOptions opts;
        InitOutputOptions(opts);
        opts.ExtOptions = AOptions;
        return Converter.SetOutputFile(AIndex, AName, &opts);
    }
    // Dereferences FFmpegHlprs without a check, so an out-of-range index is not caught here.
    TFFmpegHlpr& Job(int AIndex) { return *Converter.FFmpegHlprs(AIndex); }
    AVCodecContext* Encoder(int AIndex, int AStream)
    {
        // Returns the streams of the first output file, the only one in these tests, in output
        // order. at() throws std::out_of_range instead of reading past the end when a case has
        // fewer streams.
        return Job(AIndex).OutputStreamSetups[0].at(AStream).Encoder.get();
    }
    std::string Out(const std::string& AName) const { return Media().Dir.File(AName); }

    TLumoAVConverter Converter;
};


// The file exists with size 0 as soon as SetOutputFile returns and counts as the job's one output.
// It goes away when the job is removed without having run.
TEST_F(OutputSetupTest, OutputIsCreatedAtOnceAndRemovedWithTheUnstartedJob)
{
    const std::string out = Out("created.avi");
    const int index = AddJob(Media().Clip);
    ASSERT_TRUE(SetOutput(index, out)) << Converter.LastErrMsg;
    ASSERT_TRUE(fs::exists(out));
    EXPECT_EQ(fs::file_size(out), 0u);
    EXPECT_EQ(Job(index).OutputFileCount, 1);
    Converter.RemoveInputFile(index);
    EXPECT_FALSE(fs::exists(out));
}

// 12 is the length of "old contents". SetOutputFile does not truncate an existing file, and
// ClearInputFiles does not delete it.
TEST_F(OutputSetupTest, ExistingFileIsKeptWhenItsJobNeverRuns)
{
    const std::string out = Out("existing.avi");
    std::ofstream(out) << "old contents";
    const int index = AddJob(Media().Clip);
    ASSERT_TRUE(SetOutput(index, out)) << Converter.LastErrMsg;
    EXPECT_EQ(fs::file_size(out), 12u);
    Converter.ClearInputFiles();
    ASSERT_TRUE(fs::exists(out));
    EXPECT_EQ(fs::file_size(out), 12u);
}

// The output name is a link to /dev/null. Removing the job must leave both the link and the device
// in place; the test removes the link itself at the end.
TEST_F(OutputSetupTest, DeviceBehindTheOutputNameIsNeverDeleted)
{
    const std::string link = Out("null.avi");
    // create_symlink throws if the name already exists in the folder.
    fs::create_symlink("/dev/null", link);
    const int index = AddJob(Media().Clip);
    ASSERT_TRUE(SetOutput(index, link)) << Converter.LastErrMsg;
    Converter.RemoveInputFile(index);
    EXPECT_TRUE(fs::is_symlink(fs::symlink_status(link)));
    EXPECT_TRUE(fs::is_character_file("/dev/null"));
    fs::remove(link);
}

// Describes one refused output: where it goes, the option lines that cause the refusal, and the
// exact message expected.
struct TRefusal {
    const char* Name;
    const char* Output;   // file name in the media folder
    const char* Options;  // option lines
    const char* Text;     // LastErrMsg; "%s" stands for the output's full name
};

// Test names and messages show the row by its name.
void PrintTo(const TRefusal& ARow, std::ostream* AOut) { *AOut << ARow.Name; }

// In each row everything is valid except one thing. That one thing is the extension, an image name
// without a number pattern, the encoder name or its type, an rc_override entry of two numbers
// instead of three, an added stream with no output for it, or a folder that does not exist.
const TRefusal Refusals[] = {
    {"UnknownExtension", "out.xyz", "", "Unable to find a suitable output format for '%s'"},
    {"ImageNameWithoutNumber", "still.jpg", "",
     "%s: Incorrect image filename syntax.\r\nUse '%d' to specify the image number:\r\n"
     "  for img1.jpg, img2.jpg, ..., use 'img%d.jpg';\r\n"
     "  for img001.jpg, img002.jpg, ..., use 'img%03d.jpg'."},
    {"UnknownVideoEncoder", "out.avi", "vcodec=nosuchencoder", "new_video_stream fail: Unknown encoder 'nosuchencoder'"},
    {"AudioEncoderForVideo", "out.avi", "vcodec=mp2", "new_video_stream fail: Invalid encoder type 'mp2'"},
    {"UnknownAudioEncoder", "out.avi", "acodec=nosuchencoder", "new_audio_stream fail: Unknown encoder 'nosuchencoder'"},
    {"RcOverrideWithTwoNumbers", "out.avi", "rc_override=0,100", "new_video_stream fail: error parsing rc_override"},
    {"NewStreamWithoutOutput", "out.avi", "newaudio=1", "At least one output file must be specified"},
    {"MissingFolder", "no-such-folder/out.avi", "", "Could not open '%s'"},
};

class OutputRefusalTest : public OutputSetupTest, public ::testing::WithParamInterface<TRefusal> {};

// A refusal must leave the job in place with no output file, no stream setups and nothing on disk.
TEST_P(OutputRefusalTest, FailsAndKeepsTheJob)
{
    const TRefusal& r = GetParam();
    const std::string out = Out(r.Output);
    const int index = AddJob(Media().Clip);
    EXPECT_FALSE(SetOutput(index, out, r.Options));
    std::string text = r.Text;
    // Only the first "%s" is replaced, so the "%d" and "%03d" in the image row stay as written.
    if (const size_t at = text.find("%s"); at != std::string::npos)
        text.replace(at, 2, out);
    EXPECT_EQ(Converter.LastErrMsg, text);
    EXPECT_EQ(Converter.InputFileCount(), 1);
    EXPECT_EQ(Job(index).OutputFileCount, 0);
    EXPECT_TRUE(Job(index).OutputStreamSetups[0].empty());
    EXPECT_FALSE(fs::exists(out));
}

// The last argument names each instance after its row, e.g.
// Outputs/OutputRefusalTest.FailsAndKeepsTheJob/UnknownExtension.
INSTANTIATE_TEST_SUITE_P(Outputs, OutputRefusalTest, ::testing::ValuesIn(Refusals),
                         [](const auto& AInfo) { return std::string(AInfo.param.Name); });

// Naming the job's own input as its output is refused. The input keeps its size both after the
// refusal and after the job is cleared.
TEST_F(OutputSetupTest, InputIsNeverTakenAsOutput)
{
    const std::string input = Out("source.avi");
    fs::copy_file(Media().Clip, input);
    const auto size = fs::file_size(input);
    const int index = AddJob(input);
    EXPECT_FALSE(SetOutput(index, input));
    EXPECT_EQ(Converter.LastErrMsg, "Could not open '" + input + "': it is the input file");
    EXPECT_EQ(fs::file_size(input), size);
    Converter.ClearInputFiles();
    EXPECT_EQ(fs::file_size(input), size);
}

// Once the first job owns shared.avi, the second job may take neither that file nor the first
// job's input.
TEST_F(OutputSetupTest, AnotherJobsFilesAreNeverTakenAsOutput)
{
    const std::string out = Out("shared.avi");
    const int first = AddJob(Media().Clip);
    const int second = AddJob(Media().Audio);
    ASSERT_TRUE(SetOutput(first, out)) << Converter.LastErrMsg;
    EXPECT_FALSE(SetOutput(second, out));
    EXPECT_EQ(Converter.LastErrMsg, "Could not open '" + out + "': it is a file of another job");
    EXPECT_FALSE(SetOutput(second, Media().Clip));
    EXPECT_TRUE(fs::exists(out));
    EXPECT_GT(fs::file_size(Media().Clip), 0u);
}

// Output streams are the input's streams that the options keep and the format can hold. A
// picture-only input into wav leaves no stream at all, yet it is still accepted.
TEST_F(OutputSetupTest, StreamsFollowTheInputAndTheFormat)
{
    struct TCase {
        std::string Input;
        const char* Output;
        const char* Options;
        std::vector<AVMediaType> Types;
    } cases[] = {
        {Media().Clip, "both.avi", "", {AVMEDIA_TYPE_VIDEO, AVMEDIA_TYPE_AUDIO}},
        {Media().Clip, "novideo.avi", "vn=1", {AVMEDIA_TYPE_AUDIO}},
        {Media().Clip, "noaudio.avi", "an=1", {AVMEDIA_TYPE_VIDEO}},
        {Media().Audio, "tone.avi", "", {AVMEDIA_TYPE_AUDIO}},
        {Media().Video, "nothing.wav", "", {}},
        {Media().Subtitled, "subs.mkv", "", {AVMEDIA_TYPE_VIDEO, AVMEDIA_TYPE_SUBTITLE}},
    };
    // Every case adds a new job, so case i runs as job i. After the loop, the last case, the
    // subtitled one, is job 5.
    for (const TCase& c : cases) {
        const int index = AddJob(c.Input);
        ASSERT_TRUE(SetOutput(index, Out(c.Output), c.Options)) << c.Output << ": " << Converter.LastErrMsg;
        const AVFormatContext* oc = Job(index).OutputFiles[0].get();
        // The stream count and the stream setup count must both match the expected kinds, in the
        // same order.
        ASSERT_EQ(oc->nb_streams, c.Types.size()) << c.Output;
        ASSERT_EQ(Job(index).OutputStreamSetups[0].size(), c.Types.size());
        for (size_t i = 0; i < c.Types.size(); ++i)
            EXPECT_EQ(Encoder(index, static_cast<int>(i))->codec_type, c.Types[i]) << c.Output << " #" << i;
    }
    // The subtitle stream takes no default codec of its own.
    EXPECT_EQ(Encoder(static_cast<int>(std::size(cases)) - 1, 1)->codec_id, AV_CODEC_ID_NONE);
}

// Option lines reach the video encoder: quality, pixel format, intra-only and rate-control
// overrides. The audio stream keeps its own settings.
TEST_F(OutputSetupTest, VideoEncoderTakesTheJobsSettings)
{
    const int index = AddJob(Media().Clip);
    ASSERT_TRUE(SetOutput(index, Out("coded.avi"), "qscale=4\npix_fmt=rgb24\nintra=1\nrc_override=0,100,-50/101,200,5"))
        << Converter.LastErrMsg;
    const AVCodecContext* video = Encoder(index, 0);
    EXPECT_EQ(video->codec_id, AV_CODEC_ID_MPEG4);
    EXPECT_EQ(video->width, 160);
    EXPECT_EQ(video->height, 120);
    EXPECT_EQ(video->time_base.num, 1);
    EXPECT_EQ(video->time_base.den, 10);
    EXPECT_EQ(video->pix_fmt, AV_PIX_FMT_YUV420P);  // mpeg4 does not take rgb24
    // intra=1 shows up as gop_size 0.
    EXPECT_EQ(video->gop_size, 0);
    // qscale=4 sets the fixed-quality flag and a quality of 4 × FF_QP2LAMBDA (118) = 472. The
    // stream setup keeps the same value.
    EXPECT_TRUE(video->flags & AV_CODEC_FLAG_QSCALE);
    EXPECT_EQ(video->global_quality, 472);
    EXPECT_FLOAT_EQ(Job(index).OutputStreamSetups[0][0].Quality, 472.0f);
    // rc_override entries are start,end,q, separated by '/'. Here -50 becomes qscale 0 with
    // quality factor 0.5, and 5 becomes qscale 5 with factor 1.0.
    ASSERT_EQ(video->rc_override_count, 2);
    EXPECT_EQ(video->rc_override[0].start_frame, 0);
    EXPECT_EQ(video->rc_override[0].end_frame, 100);
    EXPECT_EQ(video->rc_override[0].qscale, 0);
    EXPECT_FLOAT_EQ(video->rc_override[0].quality_factor, 0.5f);
    EXPECT_EQ(video->rc_override[1].start_frame, 101);
    EXPECT_EQ(video->rc_override[1].end_frame, 200);
    EXPECT_EQ(video->rc_override[1].qscale, 5);
    EXPECT_FLOAT_EQ(video->rc_override[1].quality_factor, 1.0f);

    const AVCodecContext* audio = Encoder(index, 1);
    EXPECT_EQ(audio->codec_type, AVMEDIA_TYPE_AUDIO);
    EXPECT_FALSE(audio->flags & AV_CODEC_FLAG_QSCALE);
    EXPECT_EQ(audio->sample_rate, 44100);
    EXPECT_EQ(audio->ch_layout.nb_channels, 1);
    // The builders consume their one-shot settings.
    EXPECT_TRUE(Job(index).VideoCodecName.empty());
    EXPECT_EQ(Job(index).VideoStreamCopy, 0);
}

TEST_F(OutputSetupTest, FrameRateFallsToTheClosestListedRate)
{
    // mpeg1video lists 24000/1001 24 25 30000/1001 30 50 60000/1001 60 15 5 10 12 15; the rates after
    // 60 it opens at only with "strict" at -1 or below.
    struct TCase {
        AVRational Rate;
        int Strictness;
        AVRational TimeBase;
    } cases[] = {
        {{7, 1}, -1, {1, 5}},
        {{11, 1}, -1, {1, 10}},  // 10 and 12 are equally close: the first listed wins
        {{7, 1}, 0, {1001, 24000}},
        {{11, 1}, 0, {1001, 24000}},
        {{0, 0}, 0, {1, 25}},  // no rate: 25
        {{2997, 100}, 0, {1001, 30000}},
    };
    // Worked cases follow. With strict at -1, 7 lies 2 from 5 and 3 from 10, so the time base is
    // 1/5. At strict 0 only the rates up to 60 count, and both 7 and 11 are closest to 24000/1001.
    // 29.97 maps to 30000/1001, and no rate at all gives 25.
    for (const TCase& c : cases) {
        const int index = AddJob(Media().Clip);
        // Rate and strictness are set on the job before SetOutputFile, because the encoder's time
        // base is chosen there.
        Job(index).FrameRate = c.Rate;
        Job(index).Strictness = c.Strictness;
        // The index in the name keeps each case's file apart.
        ASSERT_TRUE(SetOutput(index, Out("rate" + std::to_string(index) + ".mpg"))) << Converter.LastErrMsg;
        const AVCodecContext* enc = Encoder(index, 0);
        EXPECT_EQ(enc->codec_id, AV_CODEC_ID_MPEG1VIDEO);
        EXPECT_EQ(enc->time_base.num, c.TimeBase.num) << c.Rate.num << "/" << c.Rate.den;
        EXPECT_EQ(enc->time_base.den, c.TimeBase.den) << c.Rate.num << "/" << c.Rate.den;
    }
    // An encoder with no listed rates (mpeg4 in avi here) also falls back to 25 when the job has
    // no rate.
    const int unlisted = AddJob(Media().Clip);
    Job(unlisted).FrameRate = {0, 0};
    ASSERT_TRUE(SetOutput(unlisted, Out("rate.avi"))) << Converter.LastErrMsg;
    EXPECT_EQ(Encoder(unlisted, 0)->time_base.num, 1);
    EXPECT_EQ(Encoder(unlisted, 0)->time_base.den, 25);
}

// Copy is recorded per output stream. The job-level flags are reset to 0 once used.
TEST_F(OutputSetupTest, StreamCopyIsMarkedAndConsumed)
{
    const int index = AddJob(Media().Clip);
    ASSERT_TRUE(SetOutput(index, Out("copied.avi"), "vcodec=copy\nacodec=copy")) << Converter.LastErrMsg;
    EXPECT_EQ(Job(index).OutputStreamSetups[0][0].StreamCopy, 1);
    EXPECT_EQ(Job(index).OutputStreamSetups[0][1].StreamCopy, 1);
    EXPECT_EQ(Job(index).VideoStreamCopy, 0);
    EXPECT_EQ(Job(index).AudioStreamCopy, 0);
}

// mp4 asks for global headers, so both encoders and the job's video codec options carry the flag.
TEST_F(OutputSetupTest, GlobalHeaderForFormatsThatWantIt)
{
    const int index = AddJob(Media().Clip);
    ASSERT_TRUE(SetOutput(index, Out("global.mp4"), "vcodec=mpeg4")) << Converter.LastErrMsg;
    EXPECT_TRUE(Encoder(index, 0)->flags & AV_CODEC_FLAG_GLOBAL_HEADER);
    EXPECT_TRUE(Encoder(index, 1)->flags & AV_CODEC_FLAG_GLOBAL_HEADER);
    EXPECT_TRUE(Job(index).AVCodecOpts[AVMEDIA_TYPE_VIDEO]->flags & AV_CODEC_FLAG_GLOBAL_HEADER);
}

// The default preload is 500000 µs. muxpreload=0.44 gives 439999, one below 440000, and the test
// pins that exact result. max_delay is 699999 in both cases.
TEST_F(OutputSetupTest, MuxerTimingFromTheSettings)
{
    struct TCase {
        const char* Options;
        int64_t Preload;
    } cases[] = {{"", 500000}, {"muxpreload=0.44", 439999}};
    for (const TCase& c : cases) {
        const int index = AddJob(Media().Clip);
        ASSERT_TRUE(SetOutput(index, Out("timing" + std::to_string(index) + ".mpg"), c.Options))
            << Converter.LastErrMsg;
        AVFormatContext* oc = Job(index).OutputFiles[0].get();
        int64_t preload = 0;
        // AV_OPT_SEARCH_CHILDREN lets the lookup find preload among the muxer's private options as
        // well as on the context itself.
        ASSERT_GE(AVUtilHlpr::av_opt_get_int(oc, "preload", AV_OPT_SEARCH_CHILDREN, &preload), 0);
        EXPECT_EQ(preload, c.Preload) << c.Options;
        EXPECT_EQ(oc->max_delay, 699999);
    }
}

// A 600-character title is cut to 511 characters, and author is stored under "artist". The audio
// language "english" becomes "eng" on the second stream, and the job's AudioLanguage is cleared
// afterwards.
TEST_F(OutputSetupTest, MetadataAndLanguagesAreCut)
{
    const std::string title(600, 't');
    const int index = AddJob(Media().Clip);
    TOutputOptions opts;
    InitOutputOptions(opts);
    opts.ExtOptions = "title=" + title + "\nauthor=Someone";
    opts.AudioLanguage = "english";
    ASSERT_TRUE(Converter.SetOutputFile(index, Out("tagged.avi"), &opts)) << Converter.LastErrMsg;
    AVFormatContext* oc = Job(index).OutputFiles[0].get();
    const AVDictionaryEntry* t = AVUtilHlpr::av_dict_get(oc->metadata, "title", nullptr, 0);
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(std::string(t->value), title.substr(0, 511));
    const AVDictionaryEntry* a = AVUtilHlpr::av_dict_get(oc->metadata, "artist", nullptr, 0);
    ASSERT_NE(a, nullptr);
    EXPECT_STREQ(a->value, "Someone");
    // streams[1] is the audio stream; video comes first, at 0.
    const AVDictionaryEntry* lang = AVUtilHlpr::av_dict_get(oc->streams[1]->metadata, "language", nullptr, 0);
    ASSERT_NE(lang, nullptr);
    EXPECT_STREQ(lang->value, "eng");
    EXPECT_TRUE(Job(index).AudioLanguage.empty());
}

}  // namespace
