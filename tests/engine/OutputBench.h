// A job with a hand-made run state for the output routines: one input stream record and output
// streams with real, opened encoders writing into a real file, so that OutputAudio, OutputVideo
// and PrintReport can be driven block by block without a whole conversion.
#pragma once

#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <vector>

#include "engine/FFmpegHlpr.h"
#include "engine/FFmpegLibraries.h"
#include "tests/common/TestLibraries.h"
#include "tests/common/TestMedia.h"

namespace outputbench {

class TOutputBench {
public:
    TOutputBench() : Job(Lock)
    {
        Job.Verbosity = 3;
        Job.OnJobLog = [this](TCustomFFmpegHlpr*, int ALevel, const std::string& AMsg) {
            Logs.push_back(std::to_string(ALevel) + " " + AMsg);
        };
        auto input = std::make_unique<TInputStreamInfo>();
        input->Channels = 2;
        input->SampleRate = 44100;
        input->InitialSyncPending = 1;
        Job.InputStreams.push_back(std::move(input));
    }
    ~TOutputBench()
    {
        Job.OutputStreams.clear();
        Encoders.clear();
    }

    static bool LoadLibraries() { return testlibs::LoadLibrariesOnce(); }

    TInputStreamInfo& Input() { return *Job.InputStreams[0]; }

    // The output file (nut unless another muxer is named), made on the first stream.
    AVFormatContext* Output(const char* AMuxer = "nut")
    {
        if (!Job.OutputFiles[0]) {
            AVFormatContext* oc = nullptr;
            const std::string path = Dir.File(std::string("out.") + AMuxer);
            EXPECT_GE(AVFormatHlpr::avformat_alloc_output_context2(&oc, nullptr, AMuxer, path.c_str()), 0);
            Job.OutputFiles[0].reset(oc);
            Job.OutputFileCount = 1;
            Job.RunOutputFiles = Job.OutputFiles;
        }
        return Job.OutputFiles[0].get();
    }

    // An opened audio encoder ACodec at ARate/AChannels on a new output stream.
    TOutputStreamInfo& AddAudio(const char* ACodec, int ARate, int AChannels)
    {
        const AVCodec* codec = AVCodecHlpr::avcodec_find_encoder_by_name(ACodec);
        EXPECT_NE(codec, nullptr) << ACodec;
        TCodecContextPtr enc(AVCodecHlpr::avcodec_alloc_context3(codec));
        enc->sample_rate = ARate;
        AVUtilHlpr::av_channel_layout_default(&enc->ch_layout, AChannels);
        enc->sample_fmt = codec->sample_fmts ? codec->sample_fmts[0] : AV_SAMPLE_FMT_S16;
        for (const AVSampleFormat* f = codec->sample_fmts; f && *f != AV_SAMPLE_FMT_NONE; ++f)
            if (*f == AV_SAMPLE_FMT_S16)
                enc->sample_fmt = AV_SAMPLE_FMT_S16;
        enc->time_base = AVRational{1, ARate};
        TOutputStreamInfo& os = AddStream(std::move(enc), codec);
        os.Fifo.reset(AVUtilHlpr::av_fifo_alloc2(1024, 1, AV_FIFO_FLAG_AUTO_GROW));
        os.AudioResample = ARate != Input().SampleRate || Job.AudioSyncMethod > 1;
        return os;
    }

    // An opened video encoder ACodec of AWidth x AHeight in AFormat at ARate frames per second.
    TOutputStreamInfo& AddVideo(const char* ACodec, int AWidth, int AHeight, int ARate,
                                AVPixelFormat AFormat = AV_PIX_FMT_YUV420P)
    {
        const AVCodec* codec = AVCodecHlpr::avcodec_find_encoder_by_name(ACodec);
        EXPECT_NE(codec, nullptr) << ACodec;
        TCodecContextPtr enc(AVCodecHlpr::avcodec_alloc_context3(codec));
        enc->width = AWidth;
        enc->height = AHeight;
        enc->pix_fmt = AFormat;
        enc->time_base = AVRational{1, ARate};
        return AddStream(std::move(enc), codec);
    }

    // A decoded-like picture of the input: AWidth x AHeight yuv420p, mid grey.
    TFramePtr Picture(int AWidth, int AHeight)
    {
        TFramePtr f = NewFrame();
        f->format = AV_PIX_FMT_YUV420P;
        f->width = AWidth;
        f->height = AHeight;
        EXPECT_EQ(AVUtilHlpr::av_frame_get_buffer(f.get(), 0), 0);
        for (int p = 0; p < 3; ++p)
            for (int y = 0; y < (p ? AHeight / 2 : AHeight); ++y)
                std::fill_n(f->data[p] + y * f->linesize[p], p ? AWidth / 2 : AWidth, uint8_t(p ? 128 : 100));
        return f;
    }

    // Writes the header once every stream is added.
    void Open()
    {
        AVFormatContext* oc = Output();
        ASSERT_GE(AVFormatHlpr::avio_open(&oc->pb, oc->url, AVIO_FLAG_WRITE), 0);
        ASSERT_GE(AVFormatHlpr::avformat_write_header(oc, nullptr), 0);
    }

    bool HasLog(const std::string& APart) const
    {
        for (const auto& l : Logs)
            if (l.find(APart) != std::string::npos)
                return true;
        return false;
    }

    std::recursive_mutex Lock;
    TCustomFFmpegHlpr Job;
    testmedia::TTempDir Dir;
    std::vector<TCodecContextPtr> Encoders;
    std::vector<std::string> Logs;

private:
    TOutputStreamInfo& AddStream(TCodecContextPtr AEncoder, const AVCodec* ACodec)
    {
        AVFormatContext* oc = Output();
        AVStream* st = AVFormatHlpr::avformat_new_stream(oc, nullptr);
        EXPECT_GE(AVCodecHlpr::avcodec_open2(AEncoder.get(), ACodec, nullptr), 0);
        AVCodecHlpr::avcodec_parameters_from_context(st->codecpar, AEncoder.get());
        st->time_base = AEncoder->time_base;
        auto os = std::make_unique<TOutputStreamInfo>();
        os->StreamIndex = st->index;
        os->Stream = st;
        os->Encoder = AEncoder.get();
        os->EncodingNeeded = 1;
        os->OutputPts = 0;
        Encoders.push_back(std::move(AEncoder));
        Job.OutputStreams.push_back(std::move(os));
        return *Job.OutputStreams.back();
    }
};

}  // namespace outputbench
