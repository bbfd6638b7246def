// Test helpers: temporary folders and media made at test time with ffmpeg's lavfi sources.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace testmedia {

// A fresh folder under the system's temporary folder, removed with everything in it.
class TTempDir {
public:
    TTempDir();
    ~TTempDir();
    TTempDir(const TTempDir&) = delete;
    TTempDir& operator=(const TTempDir&) = delete;
    const std::filesystem::path& Path() const { return FPath; }
    std::string File(const std::string& AName) const { return (FPath / AName).string(); }

private:
    std::filesystem::path FPath;
};

// Clips made on their first use and kept in one temporary folder for the rest of the test program,
// so that each test makes only what it needs and no clip is made twice.
class TClipStore {
public:
    // The path of clip AName; AMake(path) makes it when it is not there yet. Empty when that fails.
    std::string Clip(const std::string& AName, const std::function<bool(const std::string&)>& AMake);
    std::string File(const std::string& AName) const { return FDir.File(AName); }

private:
    TTempDir FDir;
};

// The program's one store.
TClipStore& Clips();

// Media that every test process of this build tree reads, made once: the clip AName made by
// AMake(path) under the recipe ARecipe (the text that tells what AMake writes; another recipe under
// the same name is another file). Made under a lock into a temporary name and renamed when whole,
// so that concurrent test processes never make one clip twice nor read a half-made one. The path
// of the shared file, which nobody may change; empty when it cannot be made.
std::string SharedMedia(const std::string& AName, const std::string& ARecipe,
                        const std::function<bool(const std::string&)>& AMake);

// The folder of the shared media: $ORVELLE_TEST_MEDIA, else the build tree's testmedia/.
const std::filesystem::path& SharedMediaDir();

// ffmpeg <AArgs> APath, where AArgs read only lavfi sources (nothing on disk): the output is
// made once per build tree (see SharedMedia) and copied to APath, so the test owns its copy.
bool MakeMedia(const std::string& APath, const std::string& AArgs);

// As MakeMedia, for arguments that also read small text files (subtitles): ATexts holds each
// file's name and text, and "{name}" in AArgs stands for that file.
bool MakeMediaWith(const std::string& APath, const std::string& AArgs,
                   const std::vector<std::pair<std::string, std::string>>& ATexts);

// Writes the first ABytes of AFrom into ATo (a truncated copy); false when AFrom is shorter.
bool CopyHead(const std::string& AFrom, const std::string& ATo, std::uintmax_t ABytes);

// The bytes of file APath (empty when it cannot be read), and AData written as file APath: for
// tests that damage a clip byte by byte.
std::string Bytes(const std::string& APath);
bool WriteBytes(const std::string& APath, const std::string& AData);

// A track header's display matrix (a, b, u, c, d, v, x, y, w; 16.16, u, v and w 2.30) for a
// picture shown turned clockwise by ADegrees, as phones write it (the "rotate" tag 90 is a turn of
// 90), after a left-right mirror when AMirror; any angle, the right ones exact. AWidth and AHeight,
// the coded size, place the turned picture.
std::array<int32_t, 9> TurnMatrix(double ADegrees, bool AMirror, int AWidth, int AHeight);

// Writes AMatrix into the track header (tkhd) of every video track (those with a picture size) of
// the MP4 or MOV file APath, in place: what FFmpeg 5.1's command line cannot write. False when the
// file has no such track.
bool SetTrackMatrix(const std::string& APath, const std::array<int32_t, 9>& AMatrix);

// True when Debian's ffmpeg and ffprobe programs are on the PATH.
bool HaveFFmpegTools();

// Runs a shell command; returns its exit status. AOutput, when given, receives its standard output.
int Run(const std::string& ACommand, std::string* AOutput = nullptr);

// ffmpeg -y -hide_banner -loglevel error <AArgs>; true on success.
bool FFmpeg(const std::string& AArgs);

// ffmpeg -threads 1 -i AInput <AArgs> AOutput: ffmpeg's own conversion that a test compares the
// engine's with. It follows from the input's bytes and the arguments alone, so it is made once per
// media folder (see SharedMedia), keyed by both, and copied to AOutput: a second build of the
// suite (the sanitized ones) reads it rather than converting again.
bool FFmpegConversion(const std::string& AInput, const std::string& AArgs, const std::string& AOutput);

// A clip of ASeconds: testsrc video (AVideo, e.g. "320x240:rate=25") and a sine tone
// (AAudio, e.g. "44100:2"); either may be empty to leave that stream out. AExtra goes before
// the output name (codecs and the like). Made with MakeMedia.
bool MakeClip(const std::string& APath, double ASeconds, const std::string& AVideo = "320x240:rate=25",
              const std::string& AAudio = "44100:2", const std::string& AExtra = "");

// ffprobe -v error <AArgs> <APath>, its standard output.
std::string FFprobe(const std::string& AArgs, const std::string& APath);

// The output's duration in seconds as ffprobe reads it from the container; -1 when unreadable.
double ProbeDuration(const std::string& APath);

// ffprobe's view of a file read in one call, for tests that check several of its values: each
// ffprobe run costs more in starting the program than in reading a short file.
struct TProbeView {
    std::vector<std::map<std::string, std::string>> Streams;  // in stream order
    std::map<std::string, std::string> Format;
    // AEntry of the first stream of AType ("video", "audio", "subtitle"); empty when there is none,
    // as `-select_streams v -show_entries stream=AEntry` gives it.
    std::string Stream(const std::string& AType, const std::string& AEntry) const;
    std::string OfFormat(const std::string& AEntry) const;  // empty when there is none
    // The text as a number, -1 when it is none ("N/A", empty).
    static double Number(const std::string& AText);
};
// AStreamEntries and AFormatEntries are -show_entries lists ("codec_type,codec_name"; the stream
// list needs codec_type for Stream). ACount: also -count_frames -count_packets (decodes the file).
TProbeView ProbeView(const std::string& APath, const std::string& AStreamEntries, const std::string& AFormatEntries,
                     bool ACount = false);

// Quotes a text for the shell.
std::string Quote(const std::string& AText);

}  // namespace testmedia
