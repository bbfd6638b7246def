// Owning handles for FFmpeg objects: each kind is released by its own FFmpeg call through
// the run-time binding, so no pipeline code frees anything by hand.
#pragma once

#include <memory>

#include "engine/AVCodecHlpr.h"
#include "engine/AVFormatHlpr.h"
#include "engine/AVUtilHlpr.h"
#include "engine/SwResampleHlpr.h"
#include "engine/SwScaleHlpr.h"

struct TFreeCodecContext {
    void operator()(AVCodecContext* p) const { AVCodecHlpr::avcodec_free_context(&p); }
};
struct TFreeFrame {
    void operator()(AVFrame* p) const { AVUtilHlpr::av_frame_free(&p); }
};
struct TFreePacket {
    void operator()(AVPacket* p) const { AVCodecHlpr::av_packet_free(&p); }
};
// A demuxer context opened with avformat_open_input.
struct TCloseInput {
    void operator()(AVFormatContext* p) const { AVFormatHlpr::avformat_close_input(&p); }
};
// Closes the byte stream of a muxer context that writes a file of its own, which writes out what
// it still buffers: avio_closep's result, 0 when there was nothing to close.
inline int CloseOwnByteStream(AVFormatContext* p)
{
    if (p->oformat && !(p->oformat->flags & AVFMT_NOFILE) && p->pb)
        return AVFormatHlpr::avio_closep(&p->pb);
    return 0;
}
// A muxer context (or a bare option context): closes its file when one is open.
struct TFreeOutput {
    void operator()(AVFormatContext* p) const
    {
        CloseOwnByteStream(p);
        AVFormatHlpr::avformat_free_context(p);
    }
};
struct TFreeSws {
    void operator()(SwsContext* p) const { SwScaleHlpr::sws_freeContext(p); }
};
struct TFreeSwr {
    void operator()(SwrContext* p) const { SwResampleHlpr::swr_free(&p); }
};
struct TFreeAudioFifo {
    void operator()(AVAudioFifo* p) const { AVUtilHlpr::av_audio_fifo_free(p); }
};
struct TFreeDict {
    void operator()(AVDictionary* p) const { AVUtilHlpr::av_dict_free(&p); }
};
struct TFreeAV {
    void operator()(void* p) const { AVUtilHlpr::av_free(p); }
};
struct TFreeSubtitle {
    void operator()(AVSubtitle* p) const
    {
        AVCodecHlpr::avsubtitle_free(p);
        delete p;
    }
};

using TCodecContextPtr = std::unique_ptr<AVCodecContext, TFreeCodecContext>;
using TFramePtr = std::unique_ptr<AVFrame, TFreeFrame>;
using TPacketPtr = std::unique_ptr<AVPacket, TFreePacket>;
using TInputContextPtr = std::unique_ptr<AVFormatContext, TCloseInput>;
using TOutputContextPtr = std::unique_ptr<AVFormatContext, TFreeOutput>;
using TSwsPtr = std::unique_ptr<SwsContext, TFreeSws>;
using TSwrPtr = std::unique_ptr<SwrContext, TFreeSwr>;
using TAudioFifoPtr = std::unique_ptr<AVAudioFifo, TFreeAudioFifo>;
using TDictPtr = std::unique_ptr<AVDictionary, TFreeDict>;
template <typename T>
using TAVBufferPtr = std::unique_ptr<T, TFreeAV>;
using TSubtitlePtr = std::unique_ptr<AVSubtitle, TFreeSubtitle>;

inline TFramePtr NewFrame() { return TFramePtr(AVUtilHlpr::av_frame_alloc()); }
inline TPacketPtr NewPacket() { return TPacketPtr(AVCodecHlpr::av_packet_alloc()); }

// av_err2str reaches an exported symbol behind the binding; this goes through it.
std::string AVErrorText(int AErrNum);
