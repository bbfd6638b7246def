// Opening inputs through AddInputFile: the refusal texts, raw inputs with and without their
// parameters, the adopted stream parameters, and the demuxer context the program reads.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>
#include <memory>
#include <unistd.h>

#include "engine/ConverterJobs.h"
#include "engine/LumoAVConverter.h"
#include "tests/common/TestLibraries.h"

namespace {

using testmedia::TTempDir;

// Media shared by the tests of this program, made once.
struct TInputMedia {
    // Every path below names a file in this directory.
    TTempDir Dir;
    std::string Clip;       // 2 s, 160x120 at 25 fps, mono 44100 Hz tone
    std::string SarClip;    // 1 s, 160x120 with a 2:1 sample aspect ratio
    std::string Text;       // a text file with a media extension
    std::string Truncated;  // the first 2000 bytes of an AVI
    std::string Noise;      // random bytes named .mp4
    std::string RawYuv;     // 10 yuv420p frames of 160x120, no header
    std::string Empty;      // 0 bytes
    // Set only when the clip, the aspect clip and the raw frames were all made; the text, empty,
    // truncated and noise files are written whatever it holds.
    bool Ok = false;

    TInputMedia()
    {
        Clip = Dir.File("clip.avi");
        SarClip = Dir.File("sar.avi");
        Text = Dir.File("notes.avi");
        Truncated = Dir.File("truncated.avi");
        Noise = Dir.File("noise.mp4");
        RawYuv = Dir.File("frames.yuv");
        Empty = Dir.File("empty.mkv");
        // testsrc at rate 10 for 1 s gives the 10 raw frames, which
        // RawVideoOpensWithItsSizeFormatAndRate reads back as a 1000 ms length.
        Ok = testmedia::MakeClip(Clip, 2, "160x120:rate=25", "44100:1") &&
             testmedia::MakeClip(SarClip, 1, "160x120:rate=25", "", "-vf setsar=2") &&
             testmedia::MakeMedia(RawYuv, "-f lavfi -i testsrc=size=160x120:rate=10:duration=1 -f rawvideo -pix_fmt yuv420p");
        std::ofstream(Text) << "This is not a video.\nJust some lines of text.\n";
        // Opening and flushing leaves a file of zero bytes, which the refusal table expects to
        // read as an unknown format.
        std::ofstream{Empty}.flush();
        std::ifstream in(Clip, std::ios::binary);
        std::string head(2000, '\0');
        in.read(head.data(), static_cast<std::streamsize>(head.size()));
        // gcount() writes only the bytes actually read, so a clip shorter than 2000 bytes gives a
        // shorter file rather than one padded with zeros.
        std::ofstream(Truncated, std::ios::binary).write(head.data(), in.gcount());
        std::ofstream noise(Noise, std::ios::binary);
        // A fixed seed and the linear congruential step give the same 64 KiB on every run; the top
        // byte of each state is kept because the low bits of a power-of-two modulus generator
        // cycle quickly.
        uint32_t x = 12345;
        for (int i = 0; i < 65536; ++i) {
            x = x * 1664525u + 1013904223u;
            noise.put(static_cast<char>(x >> 24));
        }
    }
};

// gtest builds the fixture anew for each test, so each test starts with an empty converter and its
// first input gets index 0.
class InputSetupTest : public testlibs::TMediaFixture<TInputMedia> {
protected:
    // Returns AddInputFile's result: the new input's index, or -1 with LastErrMsg set; AOptions
    // holds one name=value option per line.
    int Add(const std::string& AFileName, const std::string& AFormat = "", const std::string& AOptions = "")
    {
        TInputOptions opts;
        opts.FileName = AFileName;
        opts.FileFormat = AFormat;
        opts.ExtOptions = AOptions;
        return Converter.AddInputFile(AFileName, &opts);
    }

    TLumoAVConverter Converter;
};

struct TRefusal {
    const char* Name;
    // A function rather than a path, because the media's paths exist only once the shared media is
    // built at run time, after this table is initialised.
    std::string (*File)(const TInputMedia&);
    const char* Format;
    const char* Options;
    const char* Text;  // the LastErrMsg after the file name
};

// Test names and messages show the row by its name.
void PrintTo(const TRefusal& ARow, std::ostream* AOut) { *AOut << ARow.Name; }

// The expected message is the file name followed by Text; forcing avi does not get past the
// truncated header, and rawvideo without its size fails the same way as a bad header.
const TRefusal Refusals[] = {
    {"Missing", [](const TInputMedia& m) { return m.Dir.File("nothing-here.avi"); }, "", "",
     ": no such file or directory"},
    {"TextFile", [](const TInputMedia& m) { return m.Text; }, "", "", ": Unknown format"},
    {"EmptyFile", [](const TInputMedia& m) { return m.Empty; }, "", "", ": Unknown format"},
    {"TruncatedAvi", [](const TInputMedia& m) { return m.Truncated; }, "", "", ": Error while parsing header"},
    {"TruncatedAviForced", [](const TInputMedia& m) { return m.Truncated; }, "avi", "",
     ": Error while parsing header"},
    {"RawWithoutSize", [](const TInputMedia& m) { return m.RawYuv; }, "rawvideo", "",
     ": Error while parsing header"},
};

class InputRefusalTest : public InputSetupTest, public ::testing::WithParamInterface<TRefusal> {};

TEST_P(InputRefusalTest, IsRefusedWithTheFileText)
{
    const TRefusal& r = GetParam();
    const std::string file = r.File(Media());
    // A refused input adds nothing: the index is -1 and the input count stays 0.
    EXPECT_EQ(Add(file, r.Format, r.Options), -1);
    EXPECT_EQ(Converter.LastErrMsg, file + r.Text);
    EXPECT_EQ(Converter.InputFileCount(), 0);
}

INSTANTIATE_TEST_SUITE_P(Files, InputRefusalTest, ::testing::ValuesIn(Refusals),
                         [](const auto& AInfo) { return std::string(AInfo.param.Name); });

// Only a non-empty message is asked of these inputs; the exact texts are checked in Refusals.
TEST_F(InputSetupTest, CorruptInputsAreRefusedWithoutCrashing)
{
    for (const std::string& file : {Media().Noise, Media().Truncated, Media().Text}) {
        EXPECT_EQ(Add(file), -1) << file;
        EXPECT_FALSE(Converter.LastErrMsg.empty());
    }
    EXPECT_EQ(Converter.InputFileCount(), 0);
}

TEST_F(InputSetupTest, RefusalsOfTheOptions)
{
    struct TCase {
        const char* Format;
        const char* Options;
        const char* Text;
    } cases[] = {
        {"nosuchformat", "", "Unknown input format: nosuchformat"},
        {"", "vcodec=nosuchdecoder", "Unknown decoder 'nosuchdecoder'"},
        {"", "acodec=nosuchdecoder", "Unknown decoder 'nosuchdecoder'"},
        {"", "vcodec=mp2", "Invalid decoder type 'mp2'"},
        {"", "scodec=h264", "Invalid decoder type 'h264'"},
    };
    for (const TCase& c : cases) {
        // Each refusal comes before the input is counted, so five tries on a valid clip leave the
        // count at 0; these messages carry no file name prefix, unlike the file refusals.
        EXPECT_EQ(Add(Media().Clip, c.Format, c.Options), -1) << c.Options;
        EXPECT_EQ(Converter.LastErrMsg, c.Text);
    }
    EXPECT_EQ(Converter.InputFileCount(), 0);
}

TEST_F(InputSetupTest, RawVideoOpensWithItsSizeFormatAndRate)
{
    // s, pix_fmt and r give the raw demuxer what a header would; 10 frames at 10 fps then give the
    // 1000 ms length checked below.
    const int index = Add(Media().RawYuv, "rawvideo", "s=160x120\npix_fmt=yuv420p\nr=10");
    ASSERT_EQ(index, 0) << Converter.LastErrMsg;
    TFFmpegHlpr* job = Converter.FFmpegHlprs(index);
    EXPECT_EQ(job->FrameWidth, 160);
    EXPECT_EQ(job->FrameHeight, 120);
    EXPECT_EQ(job->PixelFormat, AV_PIX_FMT_YUV420P);
    EXPECT_EQ(job->FrameRate.num, 10);
    EXPECT_EQ(job->FrameRate.den, 1);
    EXPECT_EQ(job->TotalDuration, 1000);
}

TEST_F(InputSetupTest, ClipGivesItsParametersAndContext)
{
    const int index = Add(Media().Clip);
    ASSERT_EQ(index, 0) << Converter.LastErrMsg;
    TFFmpegHlpr* job = Converter.FFmpegHlprs(index);
    const AVFormatContext* ic = Converter.InputFormatContext(index);
    ASSERT_NE(ic, nullptr);
    // The context's duration is in AV_TIME_BASE units (microseconds): 2 s is 2000000, with 0.1 s
    // allowed either way.
    EXPECT_NEAR(static_cast<double>(ic->duration), 2000000.0, 100000.0);
    EXPECT_EQ(std::filesystem::path(ic->url), std::filesystem::path(Media().Clip));
    EXPECT_EQ(job->InputFileSize(0), static_cast<int64_t>(std::filesystem::file_size(Media().Clip)));
    // The job has one input, so index 1 gives -1.
    EXPECT_EQ(job->InputFileSize(1), -1);
    EXPECT_NEAR(job->TotalDuration, 2000, 100);
    // TotalDuration is the context's duration truncated to milliseconds, e.g. 2000000 µs gives
    // 2000.
    EXPECT_EQ(job->TotalDuration, ic->duration / 1000);

    EXPECT_EQ(job->FrameWidth, 160);
    EXPECT_EQ(job->FrameHeight, 120);
    EXPECT_EQ(job->PixelFormat, AV_PIX_FMT_YUV420P);
    EXPECT_EQ(job->FrameRate.num, 25);
    EXPECT_EQ(job->FrameRate.den, 1);
    EXPECT_EQ(job->AudioSampleRate, 44100);
    EXPECT_EQ(job->AudioChannels, 1);

    // One decoder context per stream, made from the stream's parameters when the run starts.
    ASSERT_EQ(job->InputStreamSetups[0].size(), ic->nb_streams);
    // Opening makes no decoders: each stream's Decoder stays empty until MakeInputDecoders runs.
    for (unsigned i = 0; i < ic->nb_streams; ++i)
        EXPECT_EQ(job->InputStreamSetups[0][i].Decoder, nullptr);
    job->MakeInputDecoders();
    for (unsigned i = 0; i < ic->nb_streams; ++i) {
        const AVCodecContext* dec = job->InputStreamSetups[0][i].Decoder.get();
        ASSERT_NE(dec, nullptr);
        EXPECT_EQ(dec->codec_type, ic->streams[i]->codecpar->codec_type);
        EXPECT_EQ(dec->codec_id, ic->streams[i]->codecpar->codec_id);
        EXPECT_EQ(dec->thread_count, 1);
        // Each decoder's packet time base is its stream's, and it decodes on a single thread.
        EXPECT_EQ(av_cmp_q(dec->pkt_timebase, ic->streams[i]->time_base), 0);
    }
    // The one-shot settings are consumed.
    EXPECT_EQ(job->ForcedInputFormat, nullptr);
    EXPECT_TRUE(job->VideoCodecName.empty());
}

TEST_F(InputSetupTest, AspectRatioFollowsTheSampleAspect)
{
    const int index = Add(Media().SarClip);
    ASSERT_EQ(index, 0) << Converter.LastErrMsg;
    // The frame aspect is the sample aspect times width over height: 2 × 160 / 120 ≈ 2.667.
    EXPECT_NEAR(Converter.FFmpegHlprs(index)->FrameAspectRatio, 2.0 * 160 / 120, 1e-4);
}

TEST_F(InputSetupTest, ForcedDecoderIsTheNamedOne)
{
    // vcodec forces the decoder by name, and re=1 lands on the stream's setup as RateEmu while the
    // job-wide RateEmulation stays 0.
    const int index = Add(Media().Clip, "", "vcodec=mpeg4\nre=1");
    ASSERT_EQ(index, 0) << Converter.LastErrMsg;
    TFFmpegHlpr* job = Converter.FFmpegHlprs(index);
    job->MakeInputDecoders();
    const AVCodecContext* dec = job->InputStreamSetups[0][0].Decoder.get();
    ASSERT_NE(dec, nullptr);
    ASSERT_NE(dec->codec, nullptr);
    EXPECT_STREQ(dec->codec->name, "mpeg4");
    EXPECT_EQ(job->InputStreamSetups[0][0].RateEmu, 1);
    EXPECT_EQ(job->RateEmulation, 0);
}

// What a run makes (option holders, decoders, buffers) waits for the run: a queue of many
// files costs about what their opened inputs cost.
TEST_F(InputSetupTest, QueuedJobHoldsItsInputAndNothingTheRunMakes)
{
    const int index = Add(Media().Clip);
    ASSERT_EQ(index, 0) << Converter.LastErrMsg;
    TOutputOptions opts;
    InitOutputOptions(opts);
    ASSERT_TRUE(Converter.SetOutputFile(index, Media().Dir.File("queued.avi"), &opts)) << Converter.LastErrMsg;
    TFFmpegHlpr* job = Converter.FFmpegHlprs(index);
    ASSERT_NE(job->InputFiles[0], nullptr);
    // None of the five codec option holders exists before the run.
    for (int t = 0; t < 5; ++t)
        EXPECT_FALSE(job->AVCodecOpts[t]) << "codec option holder of type " << t;
    EXPECT_FALSE(job->AVFormatOpts);
    EXPECT_FALSE(job->SwsOpts);
    ASSERT_FALSE(job->InputStreamSetups[0].empty());
    for (const auto& setup : job->InputStreamSetups[0])
        EXPECT_EQ(setup.Decoder, nullptr);
    EXPECT_EQ(job->AudioDecodeBuffer, nullptr);

    // The run still gets everything it needs: it converts the clip.
    std::atomic<int> result{-1};
    // Records the verdict for this job only: -1 while running, 1 finished, 0 ended unfinished.
    Converter.SetOnTerminate([&](int AIndex, bool AFinished) {
        if (AIndex == index)
            result = AFinished ? 1 : 0;
    });
    Converter.Start(1);
    // 6000 waits of 10 ms make the 60 s limit.
    for (int i = 0; i < 6000 && result.load() < 0; ++i)  // a watchdog of 60 s against a hang
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_EQ(result.load(), 1);
    // More than 10000 bytes shows that frames were written, not only headers.
    EXPECT_GT(std::filesystem::file_size(Media().Dir.File("queued.avi")), 10000u);
}

// The decoder made at the start of the run takes the generic decoder options of the lines before
// the input was opened, and none of the output's lines.
TEST_F(InputSetupTest, DecoderOptionsAreThoseSetBeforeTheOpen)
{
    // skip_frame and flags come with the input's lines; skip_loop_filter and skip_idct come with
    // the output's and must not reach the input's decoder.
    const int index = Add(Media().Clip, "", "skip_frame=nokey\nflags=+gray");
    ASSERT_EQ(index, 0) << Converter.LastErrMsg;
    TOutputOptions opts;
    InitOutputOptions(opts);
    opts.ExtOptions = "skip_loop_filter=all\nskip_idct=all";
    ASSERT_TRUE(Converter.SetOutputFile(index, Media().Dir.File("options.avi"), &opts)) << Converter.LastErrMsg;
    TFFmpegHlpr* job = Converter.FFmpegHlprs(index);
    job->MakeInputDecoders();
    const AVFormatContext* ic = Converter.InputFormatContext(index);
    bool sawVideo = false;
    for (unsigned i = 0; i < ic->nb_streams; ++i) {
        const AVCodecContext* dec = job->InputStreamSetups[0][i].Decoder.get();
        ASSERT_NE(dec, nullptr);
        // Only the video decoder is checked for the options; every other decoder keeps the default
        // skip_frame.
        if (dec->codec_type != AVMEDIA_TYPE_VIDEO) {
            EXPECT_EQ(dec->skip_frame, AVDISCARD_DEFAULT);
            continue;
        }
        sawVideo = true;
        EXPECT_EQ(dec->skip_frame, AVDISCARD_NONKEY);
        EXPECT_TRUE(dec->flags & AV_CODEC_FLAG_GRAY);
        EXPECT_EQ(dec->skip_loop_filter, AVDISCARD_DEFAULT);
        EXPECT_EQ(dec->skip_idct, AVDISCARD_DEFAULT);
    }
    EXPECT_TRUE(sawVideo);
}

TEST_F(InputSetupTest, StartOffsetSeeksAndSetsTheTimestampOffset)
{
    // ss=1 seeks 1 s in and itsoffset=0.5 shifts by 0.5 s; the offset is 500000 - (1000000 +
    // start) µs, e.g. -500000 for a stream that starts at 0.
    const int plain = Add(Media().Clip, "", "ss=1\nitsoffset=0.5");
    ASSERT_EQ(plain, 0) << Converter.LastErrMsg;
    TFFmpegHlpr* job = Converter.FFmpegHlprs(plain);
    const int64_t start = Converter.InputFormatContext(plain)->start_time;
    // A missing start time counts as 0.
    const int64_t inputStart = start == AV_NOPTS_VALUE ? 0 : start;
    EXPECT_EQ(job->InputTimestampOffsets[0], 500000 - (1000000 + inputStart));
    // The seek is carried by the timestamp offset, while StartTime stays 0.
    EXPECT_EQ(job->StartTime, 0);
    EXPECT_NEAR(job->TotalDuration, 2000, 100);  // the seek does not shorten the length

    // With copyts=1 neither the seek nor the input's start is subtracted, so only itsoffset
    // remains; this second input gets index 1 because the first stays queued.
    const int copied = Add(Media().Clip, "", "ss=1\nitsoffset=0.5\ncopyts=1");
    ASSERT_EQ(copied, 1) << Converter.LastErrMsg;
    EXPECT_EQ(Converter.FFmpegHlprs(copied)->InputTimestampOffsets[0], 500000);
}

// A name with a colon could read as a protocol prefix; running from the media directory makes the
// bare relative name resolve to the copied file.
TEST_F(InputSetupTest, NameWithColonIsAFileNotAProtocol)
{
    const std::filesystem::path previous = std::filesystem::current_path();
    std::filesystem::copy_file(Media().Clip, Media().Dir.Path() / "take:1.avi",
                               std::filesystem::copy_options::overwrite_existing);
    std::filesystem::current_path(Media().Dir.Path());
    const int index = Add("take:1.avi");
    // The working directory is restored right after the open, before any check, so a failing
    // expectation cannot leave it changed.
    std::filesystem::current_path(previous);
    EXPECT_EQ(index, 0) << Converter.LastErrMsg;
}

TEST_F(InputSetupTest, QuietJobsDumpNothing)
{
    std::vector<std::string> lines;
    // Collects every log message from every job.
    Converter.SetOnLog([&](int, TLogLevel, const std::string& AMsg) { lines.push_back(AMsg); });
    // At llQuiet the first open logs nothing; at llInfo the second open's dump says Input #0, not
    // #1, since inputs are counted within each job.
    Converter.SetLogLevel(llQuiet);
    ASSERT_EQ(Add(Media().Clip), 0) << Converter.LastErrMsg;
    EXPECT_TRUE(lines.empty());
    Converter.SetLogLevel(llInfo);
    ASSERT_EQ(Add(Media().Clip), 1) << Converter.LastErrMsg;
    bool dumped = false;
    for (const std::string& l : lines)
        dumped = dumped || l.find("Input #0, avi") != std::string::npos;
    EXPECT_TRUE(dumped) << ::testing::PrintToString(lines);
}

// ---- the two engine-wide helpers ----

TEST(FileErrorTextTest, TextsByCode)
{
    struct TCase {
        int Code;
        const char* Text;
    } cases[] = {
        {AVERROR(EILSEQ), "f.avi: Unknown format"},
        {AVERROR(EINVAL), "f.avi: Error while parsing header"},
        {AVERROR(ENOMEM), "f.avi: memory allocation error occurred"},
        {AVERROR(EIO), "f.avi: I/O error occurred\r\nUsually that means that input file is truncated and/or corrupted."},
        {AVERROR(ENOENT), "f.avi: no such file or directory"},
        {AVERROR(EDOM),
         "f.avi: Incorrect image filename syntax.\r\nUse '%d' to specify the image number:\r\n"
         "  for img1.jpg, img2.jpg, ..., use 'img%d.jpg';\r\n"
         "  for img001.jpg, img002.jpg, ..., use 'img%03d.jpg'."},
        {AVERROR(EPERM), "f.avi: Error while opening file"},
        {AVERROR_INVALIDDATA, "f.avi: Error while opening file"},
        {-42, "f.avi: Error while opening file"},
    };
    // EIO adds a hint line after CRLF, EDOM the image name syntax help; codes not listed (EPERM,
    // AVERROR_INVALIDDATA, -42) all fall back to "Error while opening file".
    for (const TCase& c : cases)
        EXPECT_EQ(TCustomFFmpegHlpr::FileErrorText("f.avi", c.Code), c.Text) << c.Code;
}

// FindFileSize gives the size of regular files, following symlinks, and -1 for a missing or empty
// name, a device or a directory.
TEST(FindFileSizeTest, SizesOfRegularFilesOnly)
{
    TTempDir dir;
    const std::string empty = dir.File("empty.avi");
    const std::string some = dir.File("some.avi");
    const std::string big = dir.File("big.avi");
    std::ofstream(empty).flush();
    std::ofstream(some) << "12345";
    std::ofstream(big).flush();
    // 4294967296 is 2^32, past any 32-bit size, so the result must carry 64 bits.
    std::filesystem::resize_file(big, 4294967296ull);  // sparse: costs no disk
    std::filesystem::create_symlink(some, dir.File("link.avi"));

    EXPECT_EQ(TCustomFFmpegHlpr::FindFileSize(dir.File("missing.avi")), -1);
    EXPECT_EQ(TCustomFFmpegHlpr::FindFileSize(""), -1);
    EXPECT_EQ(TCustomFFmpegHlpr::FindFileSize(empty), 0);
    EXPECT_EQ(TCustomFFmpegHlpr::FindFileSize(some), 5);
    EXPECT_EQ(TCustomFFmpegHlpr::FindFileSize(big), 4294967296ll);
    EXPECT_EQ(TCustomFFmpegHlpr::FindFileSize(dir.File("link.avi")), 5);
    EXPECT_EQ(TCustomFFmpegHlpr::FindFileSize("/dev/null"), -1);
    EXPECT_EQ(TCustomFFmpegHlpr::FindFileSize(dir.Path().string()), -1);

    const std::filesystem::path previous = std::filesystem::current_path();
    std::filesystem::current_path(dir.Path());
    // A relative name resolves against the working directory.
    EXPECT_EQ(TCustomFFmpegHlpr::FindFileSize("some.avi"), 5);
    std::filesystem::current_path(previous);
}

}  // namespace
