// Options that only a particular codec, demuxer or muxer knows (its private class in FFmpeg 5.1):
// found by name, checked against an object of that kind, kept per kind, and handed to the open calls.
#include "engine/FFmpegHlpr.h"

namespace {

const AVOption* FindInClass(const AVClass* const* AClass, const char* AName)
{
    if (!*AClass)
        return nullptr;
    return AVUtilHlpr::av_opt_find(const_cast<const AVClass**>(AClass), AName, nullptr, 0, AV_OPT_SEARCH_FAKE_OBJ);
}

// True when a fresh context of ACodec takes the value (its private defaults are in place).
bool CodecTakes(const AVCodec* ACodec, const char* AName, const char* AValue)
{
    TCodecContextPtr ctx(AVCodecHlpr::avcodec_alloc_context3(ACodec));
    return ctx && ctx->priv_data && AVUtilHlpr::av_opt_set(ctx->priv_data, AName, AValue, 0) >= 0;
}

bool MuxerTakes(const AVOutputFormat* AFormat, const char* AName, const char* AValue)
{
    AVFormatContext* oc = nullptr;
    if (AVFormatHlpr::avformat_alloc_output_context2(&oc, AFormat, nullptr, nullptr) < 0 || !oc)
        return false;
    const bool taken = oc->priv_data && AVUtilHlpr::av_opt_set(oc->priv_data, AName, AValue, 0) >= 0;
    AVFormatHlpr::avformat_free_context(oc);
    return taken;
}

AVDictionary* ToDictionary(const std::map<std::string, std::string>& AOptions)
{
    AVDictionary* dict = nullptr;
    for (const auto& [name, value] : AOptions)
        AVUtilHlpr::av_dict_set(&dict, name.c_str(), value.c_str(), 0);
    return dict;
}

}  // namespace

bool TCustomFFmpegHlpr::StorePrivateOption(const std::string& AName, const std::string& AValue)
{
    const char* name = AName.c_str();
    const char* value = AValue.c_str();
    bool codecKind[5] = {};
    void* it = nullptr;
    while (const AVCodec* codec = AVCodecHlpr::av_codec_iterate(&it)) {
        const int type = codec->type;
        if (type < 0 || type > 4 || codecKind[type] || !FindInClass(&codec->priv_class, name))
            continue;
        if (CodecTakes(codec, name, value)) {
            CodecPrivateOpts[type][AName] = AValue;
            codecKind[type] = true;
        }
    }
    bool muxer = false;
    it = nullptr;
    while (const AVOutputFormat* format = AVFormatHlpr::av_muxer_iterate(&it)) {
        if (FindInClass(&format->priv_class, name) && MuxerTakes(format, name, value)) {
            MuxerPrivateOpts[AName] = AValue;
            muxer = true;
            break;
        }
    }
    // A demuxer's private state exists only while it opens a file, so its value is checked there.
    bool demuxer = false;
    it = nullptr;
    while (const AVInputFormat* format = AVFormatHlpr::av_demuxer_iterate(&it)) {
        if (FindInClass(&format->priv_class, name)) {
            DemuxerPrivateOpts[AName] = AValue;
            demuxer = true;
            break;
        }
    }
    bool any = muxer || demuxer;
    for (bool kind : codecKind)
        any = any || kind;
    return any;
}

AVDictionary* TCustomFFmpegHlpr::NewCodecOptions(int AMediaType) const
{
    if (AMediaType < 0 || AMediaType > 4)
        return nullptr;
    return ToDictionary(CodecPrivateOpts[AMediaType]);
}

AVDictionary* TCustomFFmpegHlpr::NewDemuxerOptions() const { return ToDictionary(DemuxerPrivateOpts); }

AVDictionary* TCustomFFmpegHlpr::NewMuxerOptions() const { return ToDictionary(MuxerPrivateOpts); }

void TCustomFFmpegHlpr::ClearPrivateOptions()
{
    for (auto& opts : CodecPrivateOpts)
        opts.clear();
    DemuxerPrivateOpts.clear();
    MuxerPrivateOpts.clear();
}
