// Every codec a run opens is closed exactly once, however the run ends: at its normal end, when
// an output's header cannot be written (every encoder and decoder is open by then), and when an
// encoder fails in the middle of the packet loop. The engine calls the libraries through its
// binding table, so the test stands in for a few of its entries and counts.
#include <gtest/gtest.h>

#include <map>
#include <string>

#include "tests/engine/RunFixtures.h"

using namespace runtest;

namespace {

enum class TFailure { None, Header, Encoding };

struct TCount {
    int Opened = 0;
    int Closed = 0;
};
std::map<const AVCodecContext*, TCount> GCounts;  // only the test's thread runs the jobs (zero-thread mode)
decltype(AVCodecHlpr::avcodec_open2) GRealOpen = nullptr;
decltype(AVCodecHlpr::avcodec_close) GRealClose = nullptr;
decltype(AVCodecHlpr::avcodec_send_frame) GRealSendFrame = nullptr;

int CountingOpen(AVCodecContext* AContext, const AVCodec* ACodec, AVDictionary** AOptions)
{
    const int res = GRealOpen(AContext, ACodec, AOptions);
    if (res >= 0)
        ++GCounts[AContext].Opened;
    return res;
}

int CountingClose(AVCodecContext* AContext)
{
    ++GCounts[AContext].Closed;
    return GRealClose(AContext);
}

int FailingWriteHeader(AVFormatContext*, AVDictionary**) { return AVERROR(EIO); }

int FailingSendFrame(AVCodecContext* AContext, const AVFrame* AFrame)
{
    return AFrame ? AVERROR(EINVAL) : GRealSendFrame(AContext, AFrame);
}

// Puts the stand-ins in place for one test and the libraries' own functions back afterwards.
class TStandIns {
public:
    explicit TStandIns(TFailure AFailure)
    {
        GCounts.clear();
        GRealOpen = AVCodecHlpr::avcodec_open2;
        GRealClose = AVCodecHlpr::avcodec_close;
        GRealSendFrame = AVCodecHlpr::avcodec_send_frame;
        FRealWriteHeader = AVFormatHlpr::avformat_write_header;
        AVCodecHlpr::avcodec_open2 = CountingOpen;
        AVCodecHlpr::avcodec_close = CountingClose;
        if (AFailure == TFailure::Header)
            AVFormatHlpr::avformat_write_header = FailingWriteHeader;
        if (AFailure == TFailure::Encoding)
            AVCodecHlpr::avcodec_send_frame = FailingSendFrame;
    }
    ~TStandIns()
    {
        AVCodecHlpr::avcodec_open2 = GRealOpen;
        AVCodecHlpr::avcodec_close = GRealClose;
        AVCodecHlpr::avcodec_send_frame = GRealSendFrame;
        AVFormatHlpr::avformat_write_header = FRealWriteHeader;
    }
    TStandIns(const TStandIns&) = delete;
    TStandIns& operator=(const TStandIns&) = delete;

private:
    decltype(AVFormatHlpr::avformat_write_header) FRealWriteHeader;
};

struct TCloseCase {
    const char* Name;
    TFailure Failure;
    const char* Error;  // part of the run's error; empty: the run finishes
};

const TCloseCase kCloseCases[] = {
    {"NormalEnd", TFailure::None, ""},
    {"HeaderNotWritten", TFailure::Header, "Could not write header for output file #0"},
    {"EncoderFailsInTheLoop", TFailure::Encoding, "encoding failed"},
};

struct TCloseMedia : testmedia::TClipMedia {
    TCloseMedia() : TClipMedia("in.mkv", 1, "160x120:rate=25", "48000:2", "-c:v mpeg4 -c:a mp2") {}
};

class CodecClose : public testlibs::TMediaFixture<TCloseMedia>, public ::testing::WithParamInterface<TCloseCase> {};

TEST_P(CodecClose, EachOpenedCodecIsClosedOnce)
{
    const TCloseCase& c = GetParam();
    TRunner runner;
    const int job = runner.Add(Media().Clip, Media().Dir.File(std::string(c.Name) + ".avi"), "vcodec=mpeg4\nacodec=mp2");
    ASSERT_GE(job, 0) << runner.LastErrMsg;
    TFFmpegHlpr* hlpr = runner.Converter.FFmpegHlprs(job);
    ASSERT_NE(hlpr, nullptr);
    {
        TStandIns standIns(c.Failure);
        ASSERT_TRUE(runner.RunAll(0));
    }
    if (c.Error[0]) {
        EXPECT_FALSE(runner.FinishedOf(job));
        bool reported = false;
        for (const auto& e : runner.Errors)
            reported = reported || e.find(c.Error) != std::string::npos;
        EXPECT_TRUE(reported) << runner.AllLogs();
    } else {
        EXPECT_TRUE(runner.FinishedOf(job)) << runner.AllLogs();
    }
    // An encoder for each output stream and a decoder for each source were opened.
    EXPECT_GE(GCounts.size(), 4u);
    for (const auto& [context, count] : GCounts) {
        EXPECT_EQ(count.Opened, 1) << context;
        EXPECT_EQ(count.Closed, 1) << context;
    }
    EXPECT_TRUE(hlpr->OpenOutputCodecs.empty());
    EXPECT_TRUE(hlpr->OpenInputCodecs.empty());
}

INSTANTIATE_TEST_SUITE_P(Runs, CodecClose, ::testing::ValuesIn(kCloseCases),
                         [](const ::testing::TestParamInfo<TCloseCase>& AInfo) { return std::string(AInfo.param.Name); });

}  // namespace
