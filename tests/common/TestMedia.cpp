/*
 * Test helpers that make media with the ffmpeg command line and read it back with ffprobe.
 * SharedMedia names each file by a hash of its name and recipe, takes a lock file per clip under
 * tmp/, builds into a temporary name there and renames it into place. MakeMedia, MakeMediaWith and
 * FFmpegConversion build on SharedMedia and copy the shared file to the caller's own path. Clips()
 * keeps per-program clips in one TTempDir. Run underlies FFmpeg and FFprobe, whose output
 * ProbeView parses, while TurnMatrix and SetTrackMatrix compute and patch the display matrix of
 * MP4 and MOV track headers in place.
 */
#include "TestMedia.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <fstream>
#include <iterator>
#include <random>
#include <stdexcept>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

namespace testmedia {

TTempDir::TTempDir()
{
    // mkdtemp overwrites the trailing XXXXXX in the buffer itself, so tmpl names the created
    // folder afterwards.
    std::string tmpl = (std::filesystem::temp_directory_path() / "orvelle-test-XXXXXX").string();
    if (!mkdtemp(tmpl.data()))
        throw std::runtime_error("mkdtemp failed");
    FPath = tmpl;
}

TTempDir::~TTempDir()
{
    // The error_code overload keeps the destructor from throwing when removal fails.
    std::error_code ec;
    std::filesystem::remove_all(FPath, ec);
}

std::string TClipStore::Clip(const std::string& AName, const std::function<bool(const std::string&)>& AMake)
{
    // A clip already present is returned without calling AMake; one that AMake reports as made but
    // that is not on disk counts as a failure.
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
    // Made on first call; its folder and every clip in it go when the program exits.
    static TClipStore store;
    return store;
}

namespace {

// FNV-1a, 64 bits: a stable key for a recipe across processes and builds.
std::string RecipeKey(const std::string& AText)
{
    // Bytes are hashed as unsigned char, so the key does not depend on the signedness of char.
    std::uint64_t h = 14695981039346656037ull;
    for (unsigned char c : AText) {
        h ^= c;
        h *= 1099511628211ull;
    }
    // Sixteen lowercase hex digits with leading zeros, plus the terminator.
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
        // Retried only while a signal interrupts the wait; when open fails, FFd stays negative and
        // no lock is taken.
        if (FFd >= 0)
            while (flock(FFd, LOCK_EX) != 0 && errno == EINTR) {
            }
    }
    ~TFileLock()
    {
        // Closing the descriptor releases the flock.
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
        // A set but empty ORVELLE_TEST_MEDIA falls back to the build's folder; the tmp/ folder
        // holds both lock files and half-made clips.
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
    // For example "<16 hex digits>-late.mkv": the name at the end keeps the extension, and another
    // recipe under the same name gives another key.
    const std::string file = RecipeKey(AName + '\n' + ARecipe) + "-" + AName;
    const std::filesystem::path path = dir / file;
    // Checked without the lock: a file at path only appears through the rename, so it is always
    // whole.
    if (std::filesystem::exists(path))
        return path.string();
    // One lock per clip, so different clips are made concurrently.
    TFileLock lock(dir / "tmp" / (file + ".lock"));
    if (std::filesystem::exists(path))  // made by another process while this one waited
        return path.string();
    // The temporary name keeps the clip's extension, which tells ffmpeg the container.
    const std::filesystem::path part = dir / "tmp" / (std::to_string(getpid()) + "-" + file);
    std::error_code ec;
    // Clears a leftover from an earlier process that had the same pid.
    std::filesystem::remove(part, ec);
    if (AMake(part.string()) && std::filesystem::exists(part)) {
        // tmp/ lies inside dir, so the rename stays on one filesystem and the clip appears whole
        // at once; on failure the part is removed below.
        std::filesystem::rename(part, path, ec);
        if (!ec)
            return path.string();
    }
    std::filesystem::remove(part, ec);
    return "";
}

bool MakeMedia(const std::string& APath, const std::string& AArgs)
{
    // With no texts the recipe is AArgs alone.
    return MakeMediaWith(APath, AArgs, {});
}

bool FFmpegConversion(const std::string& AInput, const std::string& AArgs, const std::string& AOutput)
{
    std::ifstream in(AInput, std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // A file that cannot be opened leaves the stream failed but not at eof, so the call returns
    // false.
    if (!in && !in.eof())
        return false;
    // The key follows the input's bytes, not its path; the output's extension is kept so ffmpeg
    // picks the container.
    const std::string name = "ffmpeg" + std::filesystem::path(AOutput).extension().string();
    const std::string shared = SharedMedia(name, RecipeKey(bytes) + "\n" + AArgs, [&](const std::string& APart) {
        return FFmpeg("-threads 1 -i " + Quote(AInput) + " " + AArgs + " " + Quote(APart));
    });
    std::error_code ec;
    return !shared.empty() &&
           std::filesystem::copy_file(shared, AOutput, std::filesystem::copy_options::overwrite_existing, ec) && !ec;
}

bool MakeMediaWith(const std::string& APath, const std::string& AArgs,
                   const std::vector<std::pair<std::string, std::string>>& ATexts)
{
    // Each text's name and content enter the recipe, so changed subtitle text gives another shared
    // file.
    std::string recipe = AArgs;
    for (const auto& [name, text] : ATexts)
        recipe += "\n" + name + "\n" + text;
    const std::string name = std::filesystem::path(APath).filename().string();
    const std::string shared = SharedMedia(name, recipe, [&](const std::string& APart) {
        std::string args = AArgs;
        std::vector<std::string> written;
        bool ok = true;
        for (const auto& [file, text] : ATexts) {
            // Text files sit beside the temporary part, named part + "." + name, and are removed
            // whether ffmpeg succeeds or not.
            const std::string path = APart + "." + file;
            written.push_back(path);
            ok = ok && static_cast<bool>(std::ofstream(path, std::ios::binary) << text);
            const std::string mark = "{" + file + "}";
            // Every "{name}" becomes the quoted path, e.g. "{subs.srt}" becomes the quoted path of
            // the written file.
            for (auto at = args.find(mark); at != std::string::npos; at = args.find(mark, at))
                args.replace(at, mark.size(), Quote(path));
        }
        // ffmpeg runs only when every text file was written.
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
    // A source shorter than ABytes gives a smaller gcount, and ATo is then never created.
    if (src.gcount() != static_cast<std::streamsize>(ABytes))
        return false;
    std::ofstream dst(ATo, std::ios::binary);
    dst.write(head.data(), static_cast<std::streamsize>(head.size()));
    return dst.good();
}

std::string Bytes(const std::string& APath)
{
    std::ifstream in(APath, std::ios::binary);
    // An unreadable file gives an empty string.
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

bool WriteBytes(const std::string& APath, const std::string& AData)
{
    std::ofstream out(APath, std::ios::binary);
    out.write(AData.data(), static_cast<std::streamsize>(AData.size()));
    return out.good();
}

std::array<int32_t, 9> TurnMatrix(double ADegrees, bool AMirror, int AWidth, int AHeight)
{
    // Clockwise on the screen, whose y axis points down: coded (p, q) shows at
    // (p cos - q sin, p sin + q cos), which the matrix writes as (a p + c q, b p + d q).
    const double pi = std::acos(-1.0);
    // quarter is the nearest multiple of 90; within 1e-9 of it, exact values replace cos and sin.
    // For example -90 gives quarter -1 and turns ((-1 % 4) + 4) % 4 = 3, so cs 0 and sn -1.
    const int quarter = static_cast<int>(std::lround(ADegrees / 90.0));
    const bool right = std::fabs(ADegrees - 90.0 * quarter) < 1e-9;
    double cs = std::cos(ADegrees * pi / 180.0), sn = std::sin(ADegrees * pi / 180.0);
    if (right) {
        const int turns = ((quarter % 4) + 4) % 4;
        cs = turns == 0 ? 1 : turns == 2 ? -1 : 0;
        sn = turns == 1 ? 1 : turns == 3 ? -1 : 0;
    }
    const double m = AMirror ? -1.0 : 1.0;  // the mirror comes first: p -> -p
    const double a = m * cs, b = m * sn, c = -sn, d = cs;
    // The translation brings the turned picture's corner back to the origin, as the writers do.
    const double xs[] = {0.0, a * AWidth, c * AHeight, a * AWidth + c * AHeight};
    const double ys[] = {0.0, b * AWidth, d * AHeight, b * AWidth + d * AHeight};
    const double x = -*std::min_element(std::begin(xs), std::end(xs));
    const double y = -*std::min_element(std::begin(ys), std::end(ys));
    // Multiplies by 2^AShift and rounds, so 1.0 becomes 65536 in 16.16 and 1<<30 is 1.0 in 2.30.
    auto fixed = [](double AValue, int AShift) { return static_cast<int32_t>(std::lround(AValue * (1 << AShift))); };
    return {fixed(a, 16), fixed(b, 16), 0, fixed(c, 16), fixed(d, 16), 0, fixed(x, 16), fixed(y, 16), 1 << 30};
}

namespace {

uint32_t BigEndian32(const std::string& AData, size_t AAt)
{
    // Most significant byte first; the caller ensures four bytes remain at AAt.
    uint32_t v = 0;
    for (size_t i = 0; i < 4; ++i)
        v = (v << 8) | static_cast<unsigned char>(AData[AAt + i]);
    return v;
}

// Walks the boxes in [AFrom, ATo) of an ISO media file, into moov and trak, and hands each tkhd's
// contents (after its size and type) to AVisit.
void VisitTrackHeaders(std::string& AData, size_t AFrom, size_t ATo, const std::function<void(size_t)>& AVisit)
{
    while (AFrom + 8 <= ATo) {
        uint64_t size = BigEndian32(AData, AFrom);
        const std::string type = AData.substr(AFrom + 4, 4);
        size_t header = 8;
        // A size of 1 means a 64-bit size follows the type; 0 means the box runs to the end of the
        // range.
        if (size == 1 && AFrom + 16 <= ATo) {
            size = (static_cast<uint64_t>(BigEndian32(AData, AFrom + 8)) << 32) | BigEndian32(AData, AFrom + 12);
            header = 16;
        } else if (size == 0) {
            size = ATo - AFrom;
        }
        // A box that is too small or overruns its parent ends the walk of this level.
        if (size < header || AFrom + size > ATo)
            return;
        // Only moov and trak are entered, so a tkhd elsewhere is never visited.
        if (type == "moov" || type == "trak")
            VisitTrackHeaders(AData, AFrom + header, AFrom + size, AVisit);
        else if (type == "tkhd")
            AVisit(AFrom + header);
        AFrom += size;
    }
}

}  // namespace

bool SetTrackMatrix(const std::string& APath, const std::array<int32_t, 9>& AMatrix)
{
    std::string data;
    {
        std::ifstream in(APath, std::ios::binary);
        data.assign(std::istreambuf_iterator<char>(in), {});
    }
    int written = 0;
    VisitTrackHeaders(data, 0, data.size(), [&](size_t AAt) {
        // version and flags; times, track id, reserved and duration (32 or 64 bits by version);
        // reserved, layer, group, volume, reserved; then the matrix and the picture size.
        const size_t matrix = AAt + 4 + (data[AAt] == 1 ? 32 : 20) + 16;
        // Version 0 places the matrix 40 bytes after AAt; a zero width (matrix + 36), as in sound
        // tracks, skips the track, and the bound also covers the width and height words.
        if (matrix + 36 + 8 > data.size() || BigEndian32(data, matrix + 36) == 0)
            return;
        // Each value is written big-endian: byte k takes bits 24 - 8k down.
        for (size_t i = 0; i < 9; ++i)
            for (size_t k = 0; k < 4; ++k)
                data[matrix + 4 * i + k] = static_cast<char>(static_cast<uint32_t>(AMatrix[i]) >> (24 - 8 * k));
        ++written;
    });
    // The file is left untouched when no video track was found.
    if (written == 0)
        return false;
    std::ofstream out(APath, std::ios::binary | std::ios::trunc);
    out.write(data.data(), static_cast<std::streamsize>(data.size()));
    return out.good();
}

std::string Quote(const std::string& AText)
{
    // Single quotes with each ' written as '\'' (close, escaped quote, reopen): it's becomes
    // 'it'\''s'.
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
    // popen runs the command through /bin/sh.
    FILE* p = popen(ACommand.c_str(), "r");
    if (!p)
        return -1;
    std::array<char, 4096> buf{};
    size_t n;
    // The pipe is drained before pclose, so the command never stalls on a full pipe.
    while ((n = fread(buf.data(), 1, buf.size(), p)) > 0)
        if (AOutput)
            AOutput->append(buf.data(), n);
    const int status = pclose(p);
    // -1 also when the command was ended by a signal.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

bool HaveFFmpegTools()
{
    // Checked once per program.
    static const bool have = Run("command -v ffmpeg >/dev/null 2>&1 && command -v ffprobe >/dev/null 2>&1") == 0;
    return have;
}

bool FFmpeg(const std::string& AArgs)
{
    // -nostdin and </dev/null keep ffmpeg off the terminal; with all output discarded, only the
    // exit status tells success.
    return Run("ffmpeg -nostdin -y -hide_banner -loglevel error " + AArgs + " </dev/null >/dev/null 2>&1") == 0;
}

bool MakeClip(const std::string& APath, double ASeconds, const std::string& AVideo, const std::string& AAudio,
              const std::string& AExtra)
{
    std::string args;
    // std::to_string prints six decimals: 2.5 gives "2.500000".
    const std::string dur = std::to_string(ASeconds);
    if (!AVideo.empty())
        args += "-f lavfi -i testsrc=size=" + AVideo + ":duration=" + dur + " ";
    if (!AAudio.empty()) {
        // AAudio is "rate[:channels]": "44100:2" gives rate 44100 and -ac 2, while "48000" stays
        // mono with no -ac.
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
    // Standard error and the exit status are dropped, so a failure gives whatever was printed,
    // often nothing.
    Run("ffprobe -v error " + AArgs + " " + Quote(APath) + " 2>/dev/null", &out);
    return out;
}

double ProbeDuration(const std::string& APath)
{
    const std::string out = FFprobe("-show_entries format=duration -of default=nw=1:nk=1", APath);
    try {
        // stod throws on "N/A" or empty text, which becomes -1.
        return std::stod(out);
    } catch (...) {
        return -1;
    }
}

std::string TProbeView::Stream(const std::string& AType, const std::string& AEntry) const
{
    // Only the first stream of AType counts: when it lacks AEntry the result is empty, even if a
    // later stream has it.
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
    // nw=0:nk=0 prints [STREAM]…[/STREAM] and [FORMAT] wrappers around key=value lines, which the
    // loop below splits.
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
        // Drops a carriage return before the line is compared with the headers.
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        if (line == "[STREAM]") {
            // Each [STREAM] starts a new map; section is reset at the next header, before the
            // vector grows again.
            section = &view.Streams.emplace_back();
        } else if (line == "[FORMAT]") {
            section = &view.Format;
        } else if (!line.empty() && line.front() == '[') {
            // Closing lines such as [/STREAM] end the section, so key=value lines outside any
            // section are ignored.
            section = nullptr;
        } else if (const auto eq = line.find('='); section && eq != std::string::npos) {
            (*section)[line.substr(0, eq)] = line.substr(eq + 1);
        }
    }
    return view;
}

}  // namespace testmedia
