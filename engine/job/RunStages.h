// Stages of one conversion run shared by the set-up, the packet loop and packet decoding.
// Internal to engine/job/ (TranscodeSetup.cpp, TranscodeLoop.cpp, PacketDecoding.cpp).
#pragma once

#include "engine/FFmpegHlpr.h"

namespace runstage {

// Everything of the run before the first packet is read: records, stream choice, parameters,
// opened codecs, headers. Throws FFMpegException; the caller releases the run state.
void SetUp(TCustomFFmpegHlpr& AJob);
// The packet loop, then (unless it raised) the end of the run.
void Loop(TCustomFFmpegHlpr& AJob);
void EndOfRun(TCustomFFmpegHlpr& AJob);

// The media type of an output stream (its encoder context's, else its parameters').
AVMediaType OutputType(const TOutputStreamInfo& AOutput);
// The output file of a run's output stream.
AVFormatContext* OutputFile(const TCustomFFmpegHlpr& AJob, const TOutputStreamInfo& AOutput);

// The stretch of the input clock (microseconds) that reaches the encoders: from the start time,
// or from the cut the input was seeked to, for the recording time. Unbounded ends are INT64_MIN
// and INT64_MAX.
struct TOutputWindow {
    int64_t Start;
    int64_t End;
};
TOutputWindow OutputWindow(const TCustomFFmpegHlpr& AJob);

// The duration of one frame of a video stream, from its frame rates; {0, 1} when unknown.
AVRational FrameDuration(const AVStream* AStream, const AVCodecContext* ADecoder);

}  // namespace runstage
