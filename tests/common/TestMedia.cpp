#include "TestMedia.h"

#include <array>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <random>
#include <stdexcept>
#include <sys/wait.h>

namespace testmedia {

TTempDir::TTempDir()
{
    std::string tmpl = (std::filesystem::temp_directory_path() / "orvelle-test-XXXXXX").string();
    if (!mkdtemp(tmpl.data()))
        throw std::runtime_error("mkdtemp failed");
    FPath = tmpl;
}

TTempDir::~TTempDir()
{
    std::error_code ec;
    std::filesystem::remove_all(FPath, ec);
}

std::string TClipStore::Clip(const std::string& AName, const std::function<bool(const std::string&)>& AMake)
{
    const std::string path = FDir.File(AName);
    if (std::filesystem::exists(path))
        return path;
    if (AMake(path) && std::filesystem::exists(path))
        return path;
    std::error_code ec;
    std::filesystem::remove(path, ec);  // half made: made again next time
    return "";
}

TClipStore& Clips()
{
    static TClipStore store;
    return store;
}

bool CopyHead(const std::string& AFrom, const std::string& ATo, std::uintmax_t ABytes)
{
    std::ifstream src(AFrom, std::ios::binary);
    std::string head(ABytes, '\0');
    src.read(head.data(), static_cast<std::streamsize>(head.size()));
    if (src.gcount() != static_cast<std::streamsize>(ABytes))
        return false;
    std::ofstream dst(ATo, std::ios::binary);
    dst.write(head.data(), static_cast<std::streamsize>(head.size()));
    return dst.good();
}

std::string Quote(const std::string& AText)
{
    std::string q = "'";
    for (char c : AText) {
        if (c == '\'')
            q += "'\\''";
        else
            q += c;
    }
    return q + "'";
}

int Run(const std::string& ACommand, std::string* AOutput)
{
    FILE* p = popen(ACommand.c_str(), "r");
    if (!p)
        return -1;
    std::array<char, 4096> buf{};
    size_t n;
    while ((n = fread(buf.data(), 1, buf.size(), p)) > 0)
        if (AOutput)
            AOutput->append(buf.data(), n);
    const int status = pclose(p);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

bool HaveFFmpegTools()
{
    static const bool have = Run("command -v ffmpeg >/dev/null 2>&1 && command -v ffprobe >/dev/null 2>&1") == 0;
    return have;
}

bool FFmpeg(const std::string& AArgs)
{
    return Run("ffmpeg -nostdin -y -hide_banner -loglevel error " + AArgs + " </dev/null >/dev/null 2>&1") == 0;
}

bool MakeClip(const std::string& APath, double ASeconds, const std::string& AVideo, const std::string& AAudio,
              const std::string& AExtra)
{
    std::string args;
    const std::string dur = std::to_string(ASeconds);
    if (!AVideo.empty())
        args += "-f lavfi -i testsrc=size=" + AVideo + ":duration=" + dur + " ";
    if (!AAudio.empty()) {
        const auto colon = AAudio.find(':');
        const std::string rate = AAudio.substr(0, colon);
        const std::string channels = colon == std::string::npos ? "1" : AAudio.substr(colon + 1);
        args += "-f lavfi -i sine=frequency=440:sample_rate=" + rate + ":duration=" + dur + " ";
        if (channels != "1")
            args += "-ac " + channels + " ";
    }
    return FFmpeg(args + AExtra + " " + Quote(APath));
}

std::string FFprobe(const std::string& AArgs, const std::string& APath)
{
    std::string out;
    Run("ffprobe -v error " + AArgs + " " + Quote(APath) + " 2>/dev/null", &out);
    return out;
}

double ProbeDuration(const std::string& APath)
{
    const std::string out = FFprobe("-show_entries format=duration -of default=nw=1:nk=1", APath);
    try {
        return std::stod(out);
    } catch (...) {
        return -1;
    }
}

}  // namespace testmedia
