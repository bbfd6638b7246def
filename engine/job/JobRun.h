// The state of one conversion run: the per-file and per-stream records built by the transcode
// set-up and read by the packet loop, packet decoding and the audio, video, subtitle and progress
// output, the run's lists, pointers and working buffers, and its totals.
#pragma once

#include <cstdint>
#include <list>
#include <memory>
#include <string>
#include <vector>

#include "engine/AVPtr.h"
#include "engine/MyUtilHlpr.h"
#include "engine/job/Picture.h"

// A byte FIFO (AVFifo with one-byte elements, growing on demand); interleaved signed 16-bit
// samples in it keep the byte arithmetic of the audio queue.
struct TFreeByteFifo {
    void operator()(AVFifo* p) const { AVUtilHlpr::av_fifo_freep2(&p); }
};
using TByteFifoPtr = std::unique_ptr<AVFifo, TFreeByteFifo>;

// A myutil file stream (the pass-1 statistics file).
struct TCloseMyFile {
    void operator()(MyFile* p) const { MyUtilHlpr::my_fclose(p); }
};
using TMyFilePtr = std::unique_ptr<MyFile, TCloseMyFile>;

// A picture converted into another format of the same size, by a scaler kept for the next one.
struct TPictureConversion {
    TFramePtr Picture;
    TSwsPtr Scaler;
};

// One per input file of the run, in file order.
struct TInputFileInfo {
    int EndReached = 0;   // 1 once reading from the file has ended (or failed)
    int FirstStream = 0;  // input stream number of the file's stream 0
    int StreamCount = 0;  // the file's nb_streams when the run began
    // The furthest point its packets reached, microseconds from the file's own start (before any
    // offset); AV_NOPTS_VALUE until a packet told.
    int64_t ReachedUs = AV_NOPTS_VALUE;
    // Microseconds on the input clock past which no picture of the file is repeated: the longest the
    // file can last, with a margin, from its start; INT64_MAX where nothing tells its length.
    int64_t PictureEnd = INT64_MAX;
};

// One per input stream of the run: the streams of input file 0 in order, then file 1, ...
struct TInputStreamInfo {
    int FileIndex = 0;             // input file number
    int StreamIndex = 0;           // stream index within the file
    AVStream* Stream = nullptr;    // owned by the input context
    int Discard = 0;               // 1 while no output stream takes this stream (its packets are dropped)
    int DecodingNeeded = 0;        // 1 when an encoding output stream draws on it
    int64_t RateEmuStart = 0;      // microseconds (monotonic clock) at set-up, with rate emulation
    uint32_t RateEmuFrames = 0;    // frames read so far, for rate emulation
    int64_t NextPts = 0;           // microseconds; expected timestamp of the next packet
    int64_t Pts = 0;               // microseconds; the stream's current timestamp
    int InitialSyncPending = 0;    // cleared by audio output after its first timestamp correction

    // FFmpeg 5.1: the stream no longer carries its codec context, its quality nor rate emulation.
    TCodecContextPtr Decoder;      // the decoder context, made from codecpar at set-up, owned
    int RateEmu = 0;               // input rate emulation ("re") for this stream
    float Quality = 0;             // quality of the last decoded picture
    TFramePtr DecodedFrame;        // receive target of the decoder, reused
    // Decoded audio is converted once to interleaved signed 16-bit at the decoder's own rate and
    // channels; the converter is re-made when the frames' format, rate or layout change.
    TSwrPtr ToS16;
    int ToS16Format = -1;
    int ToS16Rate = 0;
    AVChannelLayout ToS16Layout{};
    int Channels = 0;              // channels of the S16 blocks handed on (0 until the first frame)
    int SampleRate = 0;            // their rate
    int ClockFromDts = 0;          // the last packet had a dts (the clock is no estimate)
    // Video shown turned (the stream's display matrix): video output turns each decoded picture
    // upright, into TurnedPicture unless a copy it makes anyway takes the turn.
    picture::TOrientation Orientation;
    TFramePtr TurnedPicture;
    // Decoded pictures in a format that a picture step cannot work on, converted first: for the
    // deinterlacer, and for the crop and the turn.
    TPictureConversion DeinterlaceConversion;
    TPictureConversion StepConversion;

    // Microseconds, on the clock of Pts: the own time of the picture being handed over (its
    // best-effort timestamp); AV_NOPTS_VALUE until the first, when Pts stands for it.
    int64_t PictureTime = AV_NOPTS_VALUE;

    ~TInputStreamInfo()
    {
        if (ToS16Layout.nb_channels || ToS16Layout.order != AV_CHANNEL_ORDER_UNSPEC)
            AVUtilHlpr::av_channel_layout_uninit(&ToS16Layout);
    }
};

// One per output stream of the run: the streams of output file 0 in order, then file 1, ...
struct TOutputStreamInfo {
    int FileIndex = 0;              // output file number
    int StreamIndex = 0;            // stream index within the output file
    int SourceIndex = 0;            // input stream number of the source
    AVStream* Stream = nullptr;     // owned by the output context
    int EncodingNeeded = 0;         // 1: decoded and encoded again; 0: stream copy
    int FrameNumber = 0;            // frames written by video output, or packets copied
    int64_t SyncOpts = 0;           // video: number of the next output frame, in the encoder's time_base
    int VideoResample = 0;          // the picture must be scaled or converted
    TFramePtr TempPicture;          // temporary picture for scaling and pad bands (owns its planes)
    TSwsPtr ScaleContext;           // present when VideoResample is set (scales each picture by its own height)
    int VideoCrop = 0;
    int TopBand = 0;
    int LeftBand = 0;
    int VideoPad = 0;
    int PadTop = 0;
    int PadBottom = 0;
    int PadLeft = 0;
    int PadRight = 0;
    int AudioResample = 0;          // the audio must be resampled
    TSwrPtr Resampler;              // made by audio output
    TByteFifoPtr Fifo;              // audio sample queue (interleaved S16 bytes) of an encoding audio stream
    TMyFilePtr LogFile;             // pass-1 statistics file
    TFramePtr CopyFrame;            // stream copy: key_frame and pts of the last copied packet

    AVCodecContext* Encoder = nullptr;  // the encoder context (made by the output setup, owned by the job)
    int StreamCopy = 0;                 // marked for stream copy by the output setup
    std::string PassLogName;            // two-pass statistics file name, when two-pass is on
    // The muxer no longer keeps the stream's time: dts + duration of the last packet written, in the
    // stream's time_base (as the muxer left it after the header); AV_NOPTS_VALUE before the first.
    int64_t OutputPts = 0;
    // pts + duration of the latest picture or sound written, in the same time_base: where what the
    // stream shows ends (later than OutputPts when pictures are reordered).
    int64_t ShownEnd = 0;
    // Last quality figures of the encoder (AV_PKT_DATA_QUALITY_STATS), kept until the next ones:
    // quality in lambda units (FF_QP2LAMBDA x q), picture type, per-plane errors.
    int HaveQualityStats = 0;
    int LastQuality = 0;
    int LastPictType = 0;           // AVPictureType; AV_PICTURE_TYPE_NONE before the first
    uint64_t LastErrors[4] = {0, 0, 0, 0};

    // Audio output: what the Resampler was made for (it is re-made when the blocks change).
    int ResamplerInRate = 0;
    int ResamplerInChannels = 0;
    TSwrPtr ToEncoderFormat;      // S16 at the encoder's rate and layout -> the encoder's sample format
    TFramePtr AudioFrame;         // the frame handed to the audio encoder, reused once it is free again
    int64_t SamplesSent = 0;      // samples handed to the audio encoder
    int64_t AudioEnd = 0;         // output position (samples) just after the last audio frame sent
    int64_t PacketsWritten = 0;   // packets this stream gave the muxer
    // Video output.
    TFramePtr EncoderPicture;     // the reference handed to the video encoder
    TFramePtr CropView;           // the input picture's cropped area (shares its planes)
    TFramePtr InnerView;          // TempPicture inside its pad bands (shares its planes)
    // Pad bands that the encoder's format cannot take are painted in a format that takes them,
    // PadCanvas, and the whole converted into TempPicture.
    TFramePtr PadCanvas;
    TSwsPtr PadScaler;
    int64_t LastVideoPts = 0;     // pts of the last picture sent; valid once FrameNumber > 0
    // The last picture as the encoder takes it, kept to repeat until the next one's time (constant
    // rate); KeptShown is 0 while it waits to be shown, since a later picture may take its frame.
    TFramePtr KeptPicture;
    int KeptShown = 0;
    double VideoPhase = 0;        // the first picture's time less its last frame, in frames
    TFramePtr ShownPicture;       // the picture being shown, before it becomes the kept one
};

// The run's lists, in input and output stream number order; the job owns the records.
using TInputStreamList = std::vector<std::unique_ptr<TInputStreamInfo>>;
using TOutputStreamList = std::vector<std::unique_ptr<TOutputStreamInfo>>;

// The totals of the job's run: counted by the run and read by its progress reports and the final
// statistics. They outlive the rest of the run state, which ReleaseRunState frees, so that the
// figures of a run that has ended can still be read; the defaults and each Run start them at zero.
struct TRunTotals {
    int64_t VideoSize = 0;
    int64_t AudioSize = 0;
    int64_t ExtraSize = 0;
    int DupFrames = 0;
    int DropFrames = 0;
    int QpHistogram[52] = {};
};

// What lives from the start of Transcode until ReleaseRunState, which gives the job a fresh one
// after closing the codecs still listed open. The job inherits it, so the stages reach these by
// name as members of the job.
struct TJobRun {
    std::vector<TInputFileInfo> FileTable;
    TInputStreamList InputStreams;
    TOutputStreamList OutputStreams;
    bool InputFailed = false;  // a read error or an incomplete conversion: the run does not count as finished
    // What the decoders gave, counted as FFmpeg's tool counts it for its error rate: every frame
    // that came out, and every packet or receive that failed.
    int64_t DecodedFrames = 0;
    int64_t DecodeErrors = 0;
    // The file lists Transcode was given (the job's own, valid during the run).
    TOutputContextPtr* RunOutputFiles = nullptr;
    TInputContextPtr* RunInputFiles = nullptr;
    int RunOutputFileCount = 0;
    int RunInputFileCount = 0;
    // The codecs opened under CodecLock and not yet closed; front = most recently opened.
    std::list<TOutputStreamInfo*> OpenOutputCodecs;
    std::list<TInputStreamInfo*> OpenInputCodecs;
    int64_t TimerStart = 0;  // microseconds (monotonic clock) when the packet loop began
    // Microseconds (monotonic clock) of the last progress report, from TimerStart on; AV_NOPTS_VALUE
    // until the packet loop begins, so that no report comes before.
    int64_t LastReport = AV_NOPTS_VALUE;
    // The converted time last reported (milliseconds). A stream that writes its first packet late
    // would pull the smallest stream time back; a progress bar must not go backwards.
    int ReportedDuration = 0;
    // Working buffers, allocated on first use. The encoders give packets of their own, so there is
    // no EncodeBuffer nor AudioEncodeBuffer for them to write into.
    TAVBufferPtr<uint8_t> AudioDecodeBuffer;
    int AudioDecodeBufferSize = 0;
    TAVBufferPtr<uint8_t> ResampleBuffer;
    int ResampleBufferSize = 0;
    TAVBufferPtr<uint8_t> SilenceBuffer;
    int SilenceBufferSize = 0;
    TAVBufferPtr<uint8_t> SubtitleEncodeBuffer;
};
