// What the stages of a job's pipeline call across their files: the run's set-up, packet loop and
// packet decoding, the pieces of the output setup kept in files of their own, and the audio
// output's framing, which the encoders' drain uses too.
// Internal to engine/job/.
#pragma once

#include "engine/FFmpegHlpr.h"

namespace runstage {

// Everything of the run before the first packet is read: records, stream choice, parameters,
// opened codecs, headers. Throws FFMpegException; the caller releases the run state.
void SetUp(TCustomFFmpegHlpr& AJob);
// The packet loop, then (unless it raised) the end of the run.
void Loop(TCustomFFmpegHlpr& AJob);
void EndOfRun(TCustomFFmpegHlpr& AJob);
// Notes in CreatedOutputs which outputs lack their media (every packet, or the picture of an input
// that has one), before the run state goes: such an output of an unfinished run is removed.
void NoteOutputMedia(TCustomFFmpegHlpr& AJob);
// End of input of input stream ANumber: every encoder it feeds gives what it still holds, the
// kept picture first (PacketWriting.cpp, beside FlushEncoder).
void DrainEncoders(TCustomFFmpegHlpr& AJob, int ANumber);
// The progress report of the run, once ProgressIntervalUs has passed since the last one: from the
// packet loop, and from within any step that may take long (a picture repeated many times), so
// that reports keep coming at their interval.
void ReportWhenDue(TCustomFFmpegHlpr& AJob);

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

// ---- what the encoders and muxers take (EncoderLimits.cpp) ----
// The picture size the encoder takes, the shape kept: the display aspect (the job's, or the
// picture's own when unknown) goes into the sample aspect.
void AdaptPictureSize(TCustomFFmpegHlpr& AJob, AVCodecContext* AEnc, const AVCodec* ACodec);
// The frame rate the encoder and the muxer take for AFps: the nearest of the encoder's listed rates,
// and one within the bounds of the muxer's clock and of the codec's time base.
AVRational AdaptFrameRate(TCustomFFmpegHlpr& AJob, AVRational AFps, const AVCodec* ACodec, const AVOutputFormat* AFormat);
// The sample rate and channel layout the encoder and the muxer take.
void AdaptAudio(TCustomFFmpegHlpr& AJob, AVCodecContext* AEnc, const AVCodec* ACodec, const AVOutputFormat* AFormat);
// A video buffer that holds no picture above the muxer's packet limit, when neither the options
// nor the record gave the rate control a buffer of its own.
void LimitPacketSize(TCustomFFmpegHlpr& AJob, AVCodecContext* AEnc, const AVOutputFormat* AFormat);

// ---- the "rc_override" option (RcOverride.cpp) ----
// "start,end,q" segments joined by "/": one RcOverride record each on the encoder.
void ParseRcOverride(const std::string& AText, AVCodecContext* AEncoder);

// ---- audio output (AudioOutput.cpp), for the drain at the end of input ----
// The encoder's channel count.
int EncoderChannels(const AVCodecContext* AEncoder);
// Grows a job buffer to at least ABytes (its contents are not kept).
bool EnsureBuffer(TAVBufferPtr<uint8_t>& ABuffer, int& ASize, int64_t ABytes);
// Sends ASamples samples of interleaved S16 (the encoder's rate and channels) as one frame in the
// encoder's own sample format, stamped with APosition (samples at the encoder's rate on the output
// clock). A position inside the frame sent before (a clock that stepped back) is moved to that
// frame's end, so that the muxer always sees rising timestamps.
void SendAudioFrame(TOutputStreamInfo& AOutput, const uint8_t* AData, int ASamples, int64_t APosition);

}  // namespace runstage
