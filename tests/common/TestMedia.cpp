#include "TestMedia.h"

#include <array>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <fstream>
#include <random>
#include <stdexcept>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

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

namespace {

// FNV-1a, 64 bits: a stable key for a recipe across processes and builds.
std::string RecipeKey(const std::string& AText)
{
    std::uint64_t h = 14695981039346656037ull;
    for (unsigned char c : AText) {
        h ^= c;
        h *= 1099511628211ull;
    }
    char key[17];
    std::snprintf(key, sizeof key, "%016llx", static_cast<unsigned long long>(h));
    return key;
}

// An exclusive lock on a file, held while it lives; flock also excludes other threads of this
// process, since each lock opens the file anew.
class TFileLock {
public:
    explicit TFileLock(const std::filesystem::path& APath)
        : FFd(open(APath.c_str(), O_CREAT | O_RDWR | O_CLOEXEC, 0644))
    {
        if (FFd >= 0)
            while (flock(FFd, LOCK_EX) != 0 && errno == EINTR) {
            }
    }
    ~TFileLock()
    {
        if (FFd >= 0)
            close(FFd);
    }
    TFileLock(const TFileLock&) = delete;
    TFileLock& operator=(const TFileLock&) = delete;

private:
    int FFd;
};

}  // namespace

const std::filesystem::path& SharedMediaDir()
{
    static const std::filesystem::path dir = [] {
        const char* env = std::getenv("ORVELLE_TEST_MEDIA");
        std::filesystem::path d = env && *env ? std::filesystem::path(env) : std::filesystem::path(ORVELLE_TEST_MEDIA_DIR);
        std::error_code ec;
        std::filesystem::create_directories(d / "tmp", ec);
        return d;
    }();
    return dir;
}

std::string SharedMedia(const std::string& AName, const std::string& ARecipe,
                        const std::function<bool(const std::string&)>& AMake)
{
    const std::filesystem::path& dir = SharedMediaDir();
    const std::string file = RecipeKey(AName + '\n' + ARecipe) + "-" + AName;
    const std::filesystem::path path = dir / file;
    if (std::filesystem::exists(path))
        return path.string();
    TFileLock lock(dir / "tmp" / (file + ".lock"));
    if (std::filesystem::exists(path))  // made by another process while this one waited
        return path.string();
    // The temporary name keeps the clip's extension, which tells ffmpeg the container.
    const std::filesystem::path part = dir / "tmp" / (std::to_string(getpid()) + "-" + file);
    std::error_code ec;
    std::filesystem::remove(part, ec);
    if (AMake(part.string()) && std::filesystem::exists(part)) {
        std::filesystem::rename(part, path, ec);
        if (!ec)
            return path.string();
    }
    std::filesystem::remove(part, ec);
    return "";
}

bool MakeMedia(const std::string& APath, const std::string& AArgs)
{
    return MakeMediaWith(APath, AArgs, {});
}

bool MakeMediaWith(const std::string& APath, const std::string& AArgs,
                   const std::vector<std::pair<std::string, std::string>>& ATexts)
{
    std::string recipe = AArgs;
    for (const auto& [name, text] : ATexts)
        recipe += "\n" + name + "\n" + text;
    const std::string name = std::filesystem::path(APath).filename().string();
    const std::string shared = SharedMedia(name, recipe, [&](const std::string& APart) {
        std::string args = AArgs;
        std::vector<std::string> written;
        bool ok = true;
        for (const auto& [file, text] : ATexts) {
            const std::string path = APart + "." + file;
            written.push_back(path);
            ok = ok && static_cast<bool>(std::ofstream(path, std::ios::binary) << text);
            const std::string mark = "{" + file + "}";
            for (auto at = args.find(mark); at != std::string::npos; at = args.find(mark, at))
                args.replace(at, mark.size(), Quote(path));
        }
        ok = ok && FFmpeg(args + " " + Quote(APart));
        std::error_code ec;
        for (const std::string& path : written)
            std::filesystem::remove(path, ec);
        return ok;
    });
    if (shared.empty())
        return false;
    std::error_code ec;
    std::filesystem::copy_file(shared, APath, std::filesystem::copy_options::overwrite_existing, ec);
    return !ec;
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
    return MakeMedia(APath, args + AExtra);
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

std::string TProbeView::Stream(const std::string& AType, const std::string& AEntry) const
{
    for (const auto& stream : Streams) {
        const auto type = stream.find("codec_type");
        if (type == stream.end() || type->second != AType)
            continue;
        const auto entry = stream.find(AEntry);
        return entry == stream.end() ? std::string() : entry->second;
    }
    return {};
}

std::string TProbeView::OfFormat(const std::string& AEntry) const
{
    const auto entry = Format.find(AEntry);
    return entry == Format.end() ? std::string() : entry->second;
}

double TProbeView::Number(const std::string& AText)
{
    try {
        return std::stod(AText);
    } catch (...) {
        return -1;
    }
}

TProbeView ProbeView(const std::string& APath, const std::string& AStreamEntries, const std::string& AFormatEntries,
                     bool ACount)
{
    const std::string out = FFprobe(std::string(ACount ? "-count_frames -count_packets " : "") + "-show_entries stream=" +
                                        AStreamEntries + ":format=" + AFormatEntries + " -of default=nw=0:nk=0",
                                    APath);
    TProbeView view;
    std::map<std::string, std::string>* section = nullptr;
    size_t start = 0;
    while (start < out.size()) {
        size_t end = out.find('\n', start);
        if (end == std::string::npos)
            end = out.size();
        std::string line = out.substr(start, end - start);
        start = end + 1;
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        if (line == "[STREAM]") {
            section = &view.Streams.emplace_back();
        } else if (line == "[FORMAT]") {
            section = &view.Format;
        } else if (!line.empty() && line.front() == '[') {
            section = nullptr;
        } else if (const auto eq = line.find('='); section && eq != std::string::npos) {
            (*section)[line.substr(0, eq)] = line.substr(eq + 1);
        }
    }
    return view;
}

}  // namespace testmedia
