// Test helpers: temporary folders and media made at test time with ffmpeg's lavfi sources.
#pragma once

#include <filesystem>
#include <string>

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

// True when Debian's ffmpeg and ffprobe programs are on the PATH.
bool HaveFFmpegTools();

// Runs a shell command; returns its exit status. AOutput, when given, receives its standard output.
int Run(const std::string& ACommand, std::string* AOutput = nullptr);

// ffmpeg -y -hide_banner -loglevel error <AArgs>; true on success.
bool FFmpeg(const std::string& AArgs);

// A clip of ASeconds: testsrc video (AVideo, e.g. "320x240:rate=25") and a sine tone
// (AAudio, e.g. "44100:2"); either may be empty to leave that stream out. AExtra goes before
// the output name (codecs and the like).
bool MakeClip(const std::string& APath, double ASeconds, const std::string& AVideo = "320x240:rate=25",
              const std::string& AAudio = "44100:2", const std::string& AExtra = "");

// ffprobe -v error <AArgs> <APath>, its standard output.
std::string FFprobe(const std::string& AArgs, const std::string& APath);

// The output's duration in seconds as ffprobe reads it from the container; -1 when unreadable.
double ProbeDuration(const std::string& APath);

// Quotes a text for the shell.
std::string Quote(const std::string& AText);

}  // namespace testmedia
