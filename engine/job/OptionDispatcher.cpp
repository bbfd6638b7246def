// The job's option vocabulary: one table from option name to action, the generic options of the
// codec, format and scaler option contexts, and the job's verbosity.
#include <cctype>
#include <string_view>
#include <unordered_map>

#include "engine/Conversions.h"
#include "engine/FFmpegHlpr.h"
#include "engine/FFmpegLibraries.h"
#include "engine/LogMute.h"
#include "engine/LogVerbosity.h"

namespace {

using THlpr = TCustomFFmpegHlpr;
using TOptionAction = void (*)(THlpr& AHlpr, const std::string& AName, const std::string& AValue);

// ---- the kinds of action, each a small template over the setting or handler it targets ----

void LogIgnored(THlpr& AHlpr, const std::string& AName, const std::string&)
{
    AHlpr.Log(1, "Do nothing: option - " + AName, THlpr::LogAlways);
}

[[noreturn]] void Refused(THlpr&, const std::string& AName, const std::string&)
{
    throw FFMpegException("TODO: option - " + AName);
}

// The value is ignored: a switch cannot be turned off by an option.
template <auto Setting>
void Switch(THlpr& AHlpr, const std::string&, const std::string&)
{
    using T = std::remove_reference_t<decltype(AHlpr.*Setting)>;
    AHlpr.*Setting = static_cast<T>(1);
}

template <auto Setting>
void StoreInt(THlpr& AHlpr, const std::string&, const std::string& AValue)
{
    AHlpr.*Setting = StrToInt(AValue);
}

template <auto Setting>
void StoreFloat(THlpr& AHlpr, const std::string&, const std::string& AValue)
{
    AHlpr.*Setting = StrToSingle(AValue);
}

template <auto Setting>
void StoreText(THlpr& AHlpr, const std::string&, const std::string& AValue)
{
    AHlpr.*Setting = AValue;
}

template <int Kind>
void StoreMaxFrames(THlpr& AHlpr, const std::string&, const std::string& AValue)
{
    AHlpr.MaxFrames[Kind] = StrToInt(AValue);
}

template <void (THlpr::*Handler)(int)>
void IntHandler(THlpr& AHlpr, const std::string&, const std::string& AValue)
{
    (AHlpr.*Handler)(StrToInt(AValue));
}

template <void (THlpr::*Handler)(const std::string&)>
void TextHandler(THlpr& AHlpr, const std::string&, const std::string& AValue)
{
    (AHlpr.*Handler)(AValue);
}

// Handlers that also take the option's own name (times use it in their messages).
template <void (THlpr::*Handler)(const std::string&, const std::string&)>
void NamedTextHandler(THlpr& AHlpr, const std::string& AName, const std::string& AValue)
{
    (AHlpr.*Handler)(AName, AValue);
}

void Bitrate(THlpr& AHlpr, const std::string& AName, const std::string& AValue) { AHlpr.SetBitrate(AName, AValue); }
void Verbose(THlpr& AHlpr, const std::string&, const std::string& AValue) { AHlpr.SetVerbose(StrToInt(AValue)); }
void QScale(THlpr& AHlpr, const std::string&, const std::string& AValue) { AHlpr.SetQScale(StrToSingle(AValue)); }
void VStats(THlpr& AHlpr, const std::string&, const std::string&) { AHlpr.SetVStats(); }
void FileSizeLimit(THlpr& AHlpr, const std::string&, const std::string& AValue)
{
    AHlpr.LimitFileSize = static_cast<uint64_t>(StrToInt64(AValue));
}

// "newvideo", "newaudio", "newsubtitle": one more stream of that kind on the job's last output.
template <void (THlpr::*Builder)(AVFormatContext*)>
void NewStream(THlpr& AHlpr, const std::string&, const std::string&)
{
    if (AHlpr.OutputFileCount <= 0)
        throw FFMpegException("At least one output file must be specified");
    (AHlpr.*Builder)(AHlpr.OutputFiles[AHlpr.OutputFileCount - 1].get());
}

// The dispatch table, in the command-line tool's order. Names are compared exactly.
struct TOptionEntry {
    std::string_view Name;
    TOptionAction Action;
};

constexpr TOptionEntry OptionTable[] = {
    {"L", LogIgnored},
    {"h", LogIgnored},
    {"version", LogIgnored},
    {"formats", LogIgnored},
    {"f", TextHandler<&THlpr::SetFormat>},
    {"i", LogIgnored},
    {"y", LogIgnored},
    {"map", Refused},
    {"map_meta_data", Refused},
    {"t", NamedTextHandler<&THlpr::SetRecordingTime>},
    {"fs", FileSizeLimit},
    {"ss", NamedTextHandler<&THlpr::SetStartTime>},
    {"itsoffset", NamedTextHandler<&THlpr::SetInputTsOffset>},
    {"title", TextHandler<&THlpr::SetTitle>},
    {"timestamp", NamedTextHandler<&THlpr::SetRecTimestamp>},
    {"author", TextHandler<&THlpr::SetAuthor>},
    {"copyright", TextHandler<&THlpr::SetCopyright>},
    {"comment", TextHandler<&THlpr::SetComment>},
    {"genre", TextHandler<&THlpr::SetGenre>},
    {"album", TextHandler<&THlpr::SetAlbum>},
    {"benchmark", LogIgnored},
    {"dump", Switch<&THlpr::PacketDump>},
    {"hex", Switch<&THlpr::HexDump>},
    {"re", Switch<&THlpr::RateEmulation>},
    {"loop_input", Switch<&THlpr::LoopInput>},
    {"loop_output", StoreInt<&THlpr::LoopOutput>},
    {"v", Verbose},
    {"target", TextHandler<&THlpr::SetTarget>},
    {"threads", Refused},
    {"vsync", StoreInt<&THlpr::VideoSyncMethod>},
    {"async", StoreInt<&THlpr::AudioSyncMethod>},
    {"adrift_threshold", StoreFloat<&THlpr::AudioDriftThreshold>},
    {"vglobal", StoreInt<&THlpr::VideoGlobalHeader>},
    {"copyts", Switch<&THlpr::CopyTimestamps>},
    {"shortest", Switch<&THlpr::Shortest>},
    {"dts_delta_threshold", StoreFloat<&THlpr::DtsDeltaThreshold>},
    {"programid", StoreInt<&THlpr::ProgramId>},
    {"b", Bitrate},
    {"vb", Bitrate},
    {"vframes", StoreMaxFrames<0>},
    {"dframes", StoreMaxFrames<2>},
    {"r", TextHandler<&THlpr::SetFrameRate>},
    {"s", TextHandler<&THlpr::SetFrameSize>},
    {"aspect", TextHandler<&THlpr::SetAspectRatio>},
    {"pix_fmt", TextHandler<&THlpr::SetPixelFormat>},
    {"croptop", IntHandler<&THlpr::SetCropTop>},
    {"cropbottom", IntHandler<&THlpr::SetCropBottom>},
    {"cropleft", IntHandler<&THlpr::SetCropLeft>},
    {"cropright", IntHandler<&THlpr::SetCropRight>},
    {"padtop", IntHandler<&THlpr::SetPadTop>},
    {"padbottom", IntHandler<&THlpr::SetPadBottom>},
    {"padleft", IntHandler<&THlpr::SetPadLeft>},
    {"padright", IntHandler<&THlpr::SetPadRight>},
    {"padcolor", IntHandler<&THlpr::SetPadColor>},
    {"intra", Switch<&THlpr::IntraOnly>},
    {"vn", Switch<&THlpr::VideoDisable>},
    {"vdt", StoreInt<&THlpr::VideoDiscard>},
    {"qscale", QScale},
    {"qdiff", IntHandler<&THlpr::SetQDiff>},
    {"rc_override", TextHandler<&THlpr::SetRcOverride>},
    {"vcodec", TextHandler<&THlpr::SetVideoCodec>},
    {"me_threshold", IntHandler<&THlpr::SetMeThreshold>},
    {"strict", IntHandler<&THlpr::SetStrict>},
    {"sameq", Switch<&THlpr::SameQuality>},
    {"pass", IntHandler<&THlpr::SetPass>},
    {"passlogfile", StoreText<&THlpr::PassLogFileName>},
    {"deinterlace", Switch<&THlpr::Deinterlace>},
    {"psnr", Switch<&THlpr::DoPsnr>},
    {"vstats", VStats},
    {"vstats_file", TextHandler<&THlpr::SetVStatsFile>},
    {"vhook", Refused},
    {"intra_matrix", TextHandler<&THlpr::SetIntraMatrix>},
    {"inter_matrix", TextHandler<&THlpr::SetInterMatrix>},
    {"top", IntHandler<&THlpr::SetTopFieldFirst>},
    {"dc", StoreInt<&THlpr::IntraDCPrecision>},
    {"vtag", Refused},
    {"newvideo", NewStream<&THlpr::NewVideoStream>},
    {"qphist", Switch<&THlpr::QuantiserHistogram>},
    {"ab", Bitrate},
    {"aframes", StoreMaxFrames<1>},
    {"aq", StoreFloat<&THlpr::AudioQScale>},
    {"ar", IntHandler<&THlpr::SetAudioSampleRate>},
    {"ac", IntHandler<&THlpr::SetAudioChannels>},
    {"an", Switch<&THlpr::AudioDisable>},
    {"acodec", TextHandler<&THlpr::SetAudioCodec>},
    {"atag", Refused},
    {"vol", StoreInt<&THlpr::AudioVolume>},
    {"newaudio", NewStream<&THlpr::NewAudioStream>},
    {"alang", StoreText<&THlpr::AudioLanguage>},
    {"sn", Switch<&THlpr::SubtitleDisable>},
    {"scodec", TextHandler<&THlpr::SetSubtitleCodec>},
    {"newsubtitle", NewStream<&THlpr::NewSubtitleStream>},
    {"slang", StoreText<&THlpr::SubtitleLanguage>},
    {"vc", IntHandler<&THlpr::SetVideoChannel>},
    {"tvstd", TextHandler<&THlpr::SetVideoStandard>},
    {"isync", Switch<&THlpr::InputSync>},
    {"muxdelay", StoreFloat<&THlpr::MuxMaxDelay>},
    {"muxpreload", StoreFloat<&THlpr::MuxPreload>},
    {"absf", Refused},
    {"vbsf", Refused},
    {"sbsf", Refused},
    {"apre", LogIgnored},
    {"vpre", LogIgnored},
    {"spre", LogIgnored},
};

static_assert(std::size(OptionTable) == 104, "the tool's option vocabulary has 104 names of its own");

const std::unordered_map<std::string_view, TOptionAction>& OptionActions()
{
    static const std::unordered_map<std::string_view, TOptionAction> actions = [] {
        std::unordered_map<std::string_view, TOptionAction> m;
        for (const TOptionEntry& e : OptionTable)
            m.emplace(e.Name, e.Action);
        return m;
    }();
    return actions;
}

}  // namespace

void TCustomFFmpegHlpr::SetOption(const std::string& AName, const std::string& AValue)
{
    const auto& actions = OptionActions();
    const auto it = actions.find(AName);
    if (it != actions.end())
        it->second(*this, AName, AValue);
    else
        SetDefaultOption(AName.c_str(), AValue.c_str());
}

bool TCustomFFmpegHlpr::SetDefaultOptionInt(const char* AName, int AValue)
{
    return SetDefaultOption(AName, std::to_string(AValue).c_str());
}

void TCustomFFmpegHlpr::SetVerbose(int AVerbosity)
{
    Verbosity = AVerbosity;
    AVUtilHlpr::av_log_set_level(EngineToFFmpegLevel(Verbosity));
    LogVerbosity.store(Verbosity);
}

// ---- generic options ----

namespace {

// The option contexts' type flags, by media type: video, audio, data, subtitle, attachment.
constexpr int TypeFlags[5] = {AV_OPT_FLAG_VIDEO_PARAM, AV_OPT_FLAG_AUDIO_PARAM, 0, AV_OPT_FLAG_SUBTITLE_PARAM, 0};

bool IsBlankText(const char* AText)
{
    for (const char* p = AText; *p; ++p)
        if (static_cast<unsigned char>(*p) > 32)
            return false;
    return true;
}

// 5.1 marks these for audio too; they keep their old video-only meaning, so that "b" never
// changes the audio bit rate.
bool IsVideoOnlyRate(std::string_view AName) { return AName == "b" || AName == "maxrate" || AName == "minrate"; }

// Sets the value on an option holder whose class knows the name; the accepted option, or null.
const AVOption* SetOnContext(void* AObj, const char* AName, const char* AValue)
{
    if (!AObj)
        return nullptr;
    const AVOption* o = AVUtilHlpr::av_opt_find(AObj, AName, nullptr, 0, 0);
    if (!o)
        return nullptr;
    return AVUtilHlpr::av_opt_set(AObj, AName, AValue, 0) >= 0 ? o : nullptr;
}

// Whether the holders of a class know the name (with the type flags as mask and flags), asked of
// the class itself, so that no holder is made for a name it does not take.
bool KnownTo(const AVClass* AClass, const char* AName, int ATypeFlags = 0)
{
    return AClass &&
           AVUtilHlpr::av_opt_find(&AClass, AName, nullptr, ATypeFlags, AV_OPT_SEARCH_FAKE_OBJ) != nullptr;
}

// Sets the value on the holder, made now, when its class knows the name.
template <typename THolder>
const AVOption* SetOnHolder(THolder& AHolder, const AVClass* AClass, const char* AName, const char* AValue)
{
    if (!KnownTo(AClass, AName))
        return nullptr;
    return SetOnContext(AHolder.get(), AName, AValue);
}

// Splits the old "+SCAN_OFFSET" flag off a "flags" value: 1 when it is set, 0 when cleared,
// -1 when the value does not name it. AValue keeps the other flags.
int TakeScanOffsetFlag(std::string& AValue)
{
    int scanOffset = -1;
    std::string rest;
    size_t i = 0;
    while (i < AValue.size()) {
        size_t start = i;
        if (AValue[i] == '+' || AValue[i] == '-')
            ++i;
        while (i < AValue.size() && AValue[i] != '+' && AValue[i] != '-')
            ++i;
        const std::string token = AValue.substr(start, i - start);
        const bool signed_ = !token.empty() && (token[0] == '+' || token[0] == '-');
        std::string name = signed_ ? token.substr(1) : token;
        for (char& c : name)
            c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        if (name == "scan_offset")
            scanOffset = token[0] == '-' ? 0 : 1;
        else
            rest += token;
    }
    AValue = rest;
    return scanOffset;
}

}  // namespace

bool TCustomFFmpegHlpr::SetDefaultOption(const char* AName, const char* AValue)
{
    if (!FFmpegLoaded || !AName || !AValue || IsBlankText(AName) || IsBlankText(AValue))
        return false;
    // A refused value is reported by the result alone; FFmpeg's own complaints stay quiet.
    TLibraryLogMute mute;

    std::string name = AName;
    std::string value = AValue;
    if (name == "gop")  // the old name of the GOP size
        name = "g";
    bool privateTaken = false;
    if (name == "flags") {
        const int scanOffset = TakeScanOffsetFlag(value);
        if (scanOffset >= 0) {
            CodecPrivateOpts[AVMEDIA_TYPE_VIDEO]["scan_offset"] = std::to_string(scanOffset);
            privateTaken = true;
        }
        if (IsBlankText(value.c_str()))
            return true;
    }

    // Names are looked up in the classes; a holder is made only to take a value.
    const AVClass* codecClass = AVCodecHlpr::avcodec_get_class();
    const AVClass* formatClass = AVFormatHlpr::avformat_get_class();
    const AVClass* scalerClass = SwScaleHlpr::sws_get_class();
    const AVOption* holder = nullptr;
    for (int t = 0; t < 5; ++t) {
        if (t == AVMEDIA_TYPE_AUDIO && IsVideoOnlyRate(name))
            continue;
        if (!KnownTo(codecClass, name.c_str(), TypeFlags[t]))
            continue;
        // Once a type took the value, a later type's refusal does not undo it.
        if (const AVOption* accepted = SetOnContext(AVCodecOpts[t].get(), name.c_str(), value.c_str()))
            holder = accepted;
    }
    if (!holder)
        holder = SetOnHolder(AVFormatOpts, formatClass, name.c_str(), value.c_str());
    if (!holder)
        holder = SetOnHolder(SwsOpts, scalerClass, name.c_str(), value.c_str());
    if (!holder && name.size() > 1) {
        const int type = name[0] == 'a' ? AVMEDIA_TYPE_AUDIO
                         : name[0] == 'v' ? AVMEDIA_TYPE_VIDEO
                         : name[0] == 's' ? AVMEDIA_TYPE_SUBTITLE
                                          : -1;
        if (type >= 0)
            holder = SetOnHolder(AVCodecOpts[type], codecClass, name.c_str() + 1, value.c_str());
    }
    if (holder) {
        SetOptionNames.push_back(holder->name);
    } else {
        // A name that no generic context knows may belong to a particular codec, demuxer or muxer.
        const bool generic = KnownTo(codecClass, name.c_str()) || KnownTo(formatClass, name.c_str()) ||
                             KnownTo(scalerClass, name.c_str());
        if (!generic && StorePrivateOption(name, value))
            privateTaken = true;
        if (!privateTaken)
            return false;
    }

    // A video holder that is not made holds the default debug value, 0.
    int64_t debug = 0;
    if (AVCodecOpts[AVMEDIA_TYPE_VIDEO] &&
        AVUtilHlpr::av_opt_get_int(AVCodecOpts[AVMEDIA_TYPE_VIDEO].get(), "debug", 0, &debug) >= 0 && debug != 0) {
        AVUtilHlpr::av_log_set_level(EngineToFFmpegLevel(2));
        LogVerbosity.store(2);
        Verbosity = 2;
    }
    return true;
}

void TCustomFFmpegHlpr::NoteTypedOption(const std::string& AName)
{
    struct TTypedSetting {
        const char* Name;
        int TCustomFFmpegHlpr::*Setting;
        int TTypedValues::*Typed;
    };
    static const TTypedSetting settings[] = {
        {"ar", &TCustomFFmpegHlpr::AudioSampleRate, &TTypedValues::SampleRate},
        {"ac", &TCustomFFmpegHlpr::AudioChannels, &TTypedValues::Channels},
        {"s", &TCustomFFmpegHlpr::FrameWidth, &TTypedValues::Width},
        {"s", &TCustomFFmpegHlpr::FrameHeight, &TTypedValues::Height},
    };
    for (const TTypedSetting& s : settings)
        if (AName == s.Name)
            Typed.*s.Typed = this->*s.Setting;
    if (AName == "r")
        Typed.FrameRate = FrameRate;
}
