// Converts every input given on the command line with the engine, with the settings that
// run_bench.py gives ffmpeg as well, running up to -j jobs at once, and prints the wall time.
//   orvelle_bench [-j N] [-x SUFFIX] OUTDIR OPTIONS INPUT...
// OPTIONS: option lines for every output, "name=value" separated by ";"; SUFFIX names the
// outputs' container (".avi" unless given).
//
// What a queue of files costs before anything runs, per file:
//   orvelle_bench --queue add|output|probe INPUT...
// "add" queues each input with AddInputFile; "output" also gives each job an output the way the
// converter program does (SetOutputFile into a temporary folder); "probe" is the libraries alone:
// avformat_open_input + avformat_find_stream_info through the same bound libraries, every context
// kept open as a queued job keeps its input. Prints the heap growth (malloc accounting) and the
// resident growth per file, and the wall and processor time per file.
//
// What turning a picture costs, per picture:
//   orvelle_bench --turn [PICTURES]
// The quarter turn of a 1920 x 1080 4:2:0 picture (a portrait phone clip's, shown 1080 x 1920)
// and, beside it, a plain copy of the same picture; the best of five rounds of PICTURES each, of
// pictures that are not in the cache as in a run; and the turn of one picture that stays there.
#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

#include <malloc.h>
#include <sys/resource.h>
#include <unistd.h>

#include "engine/AVFormatHlpr.h"
#include "engine/AVUtilHlpr.h"
#include "engine/AVPtr.h"
#include "engine/FFmpegLibraries.h"
#include "engine/LumoAVConverter.h"
#include "engine/job/Picture.h"

namespace {

std::string ProgramFolder()
{
    return std::filesystem::read_symlink("/proc/self/exe").parent_path().string() + "/";
}

std::string OptionLines(std::string AText)
{
    for (char& c : AText)
        if (c == ';')
            c = '\n';
    return AText;
}

int Usage()
{
    std::fprintf(stderr, "usage: orvelle_bench [-j N] [-x SUFFIX] OUTDIR OPTIONS INPUT...\n"
                         "       orvelle_bench --queue add|output|probe INPUT...\n"
                         "       orvelle_bench --turn [PICTURES]\n");
    return 2;
}

// Bytes the heap has handed out (small blocks and mmapped ones).
size_t HeapInUse()
{
    const struct mallinfo2 info = mallinfo2();
    return info.uordblks + info.hblkhd;
}

// Processor time of the process so far (user + system), in seconds: steadier than the wall
// clock on a busy machine.
double ProcessorSeconds()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

long ResidentKB()
{
    long pages = 0, resident = 0;
    if (FILE* f = std::fopen("/proc/self/statm", "r")) {
        if (std::fscanf(f, "%ld %ld", &pages, &resident) != 2)
            resident = 0;
        std::fclose(f);
    }
    return resident * (sysconf(_SC_PAGESIZE) / 1024);
}

// The libraries' own open and probe of one file; the context stays open.
AVFormatContext* OpenAndProbe(const std::string& AFileName)
{
    const std::string path = std::filesystem::absolute(AFileName).string();
    AVFormatContext* ic = nullptr;
    if (AVFormatHlpr::avformat_open_input(&ic, path.c_str(), nullptr, nullptr) < 0)
        return nullptr;
    if (AVFormatHlpr::avformat_find_stream_info(ic, nullptr) < 0)
        AVFormatHlpr::avformat_close_input(&ic);
    return ic;
}

int Queue(const std::string& AMode, char** AFiles, int ACount)
{
    if (AMode != "add" && AMode != "output" && AMode != "probe")
        return Usage();
    TLumoAVConverter converter;
    converter.SetLogLevel(llError);
    if (!converter.LoadAVLibrary(ProgramFolder() + "LibAV/", true)) {
        std::fprintf(stderr, "%s\n", converter.LastErrMsg.c_str());
        return 1;
    }
    // The converter sets this level for every job it queues; the plain side gets the same.
    AVUtilHlpr::av_log_set_level(AV_LOG_ERROR);
    const std::filesystem::path outDir = std::filesystem::temp_directory_path() /
                                         ("orvelle-queue-" + std::to_string(getpid()));
    if (AMode == "output")
        std::filesystem::create_directories(outDir);
    std::vector<AVFormatContext*> opened;
    opened.reserve(ACount);
    malloc_trim(0);
    const size_t heapBefore = HeapInUse();
    const long residentBefore = ResidentKB();
    const double cpuBefore = ProcessorSeconds();
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < ACount; ++i) {
        if (AMode == "probe") {
            opened.push_back(OpenAndProbe(AFiles[i]));
            if (!opened.back()) {
                std::fprintf(stderr, "%s: open or probe failed\n", AFiles[i]);
                return 1;
            }
            continue;
        }
        const int index = converter.AddInputFile(AFiles[i], nullptr);
        bool ok = index >= 0;
        if (ok && AMode == "output") {
            TOutputOptions opts;
            InitOutputOptions(opts);
            const std::string out = (outDir / (std::to_string(i) + ".avi")).string();
            ok = converter.SetOutputFile(index, out, &opts);
        }
        if (!ok) {
            std::fprintf(stderr, "%s: %s\n", AFiles[i], converter.LastErrMsg.c_str());
            return 1;
        }
    }
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    const double cpuSeconds = ProcessorSeconds() - cpuBefore;
    const double heapKB = (static_cast<double>(HeapInUse()) - static_cast<double>(heapBefore)) / 1024.0;
    const long residentKB = ResidentKB() - residentBefore;
    std::printf("mode=%s files=%d heap_kb_per_file=%.1f rss_kb_per_file=%.1f ms_per_file=%.3f cpu_ms_per_file=%.3f\n",
                AMode.c_str(), ACount, heapKB / ACount, static_cast<double>(residentKB) / ACount,
                seconds * 1000.0 / ACount, cpuSeconds * 1000.0 / ACount);
    for (AVFormatContext*& ic : opened)
        AVFormatHlpr::avformat_close_input(&ic);
    converter.ClearInputFiles();
    if (AMode == "output")
        std::filesystem::remove_all(outDir);
    return 0;
}

TFramePtr Picture(AVPixelFormat AFormat, int AWidth, int AHeight)
{
    TFramePtr f = NewFrame();
    if (!f)
        return f;
    f->format = AFormat;
    f->width = AWidth;
    f->height = AHeight;
    if (AVUtilHlpr::av_frame_get_buffer(f.get(), 0) < 0)
        return nullptr;
    for (int p = 0; p < 3; ++p)
        for (int y = 0; y < (p ? AHeight / 2 : AHeight); ++y)
            for (int x = 0; x < (p ? AWidth / 2 : AWidth); ++x)
                f->data[p][y * f->linesize[p] + x] = static_cast<uint8_t>(x * 7 + y * 3 + p);
    return f;
}

// Milliseconds per picture of AStep, the best of five rounds of APictures.
template <class TStep>
double PerPicture(int APictures, const TStep& AStep)
{
    double best = 1e9;
    for (int round = 0; round < 5; ++round) {
        const auto start = std::chrono::steady_clock::now();
        for (int i = 0; i < APictures; ++i)
            if (!AStep())
                return -1;
        const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
        best = std::min(best, ms / APictures);
    }
    return best;
}

int Turn(int APictures)
{
    TLumoAVConverter converter;
    if (!converter.LoadAVLibrary(ProgramFolder() + "LibAV/", true)) {
        std::fprintf(stderr, "%s\n", converter.LastErrMsg.c_str());
        return 1;
    }
    // Sixteen pictures of each, 48 MB, taken in turn: as in a run, no picture is still in the
    // cache when it comes round again.
    constexpr int Count = 16;
    std::vector<TFramePtr> coded, turned, copies;
    for (int i = 0; i < Count; ++i) {
        coded.push_back(Picture(AV_PIX_FMT_YUV420P, 1920, 1080));
        turned.push_back(Picture(AV_PIX_FMT_YUV420P, 1080, 1920));
        copies.push_back(Picture(AV_PIX_FMT_YUV420P, 1920, 1080));
        if (!coded.back() || !turned.back() || !copies.back())
            return 1;
    }
    const picture::TOrientation quarter{0, 1, -1, 0};
    int next = 0;
    const double turn = PerPicture(APictures, [&] {
        ++next;
        return picture::TurnPicture(turned[next % Count].get(), coded[next % Count].get(), quarter);
    });
    const double plain = PerPicture(APictures, [&] {
        ++next;
        return picture::CopyPicture(copies[next % Count].get(), coded[next % Count].get());
    });
    // One picture again and again, which stays in the cache.
    const double hot = PerPicture(APictures, [&] { return picture::TurnPicture(turned[0].get(), coded[0].get(), quarter); });
    std::printf("pictures=%d turn_ms=%.3f copy_ms=%.3f turn_cached_ms=%.3f\n", APictures, turn, plain, hot);
    return turn < 0 || plain < 0 || hot < 0 ? 1 : 0;
}

}  // namespace

int main(int argc, char** argv)
{
    InitFPUControlWord();
    if (argc >= 4 && std::strcmp(argv[1], "--queue") == 0) {
        const int rc = Queue(argv[2], argv + 3, argc - 3);
        DoneFPUControlWord();
        return rc;
    }
    if (argc >= 2 && std::strcmp(argv[1], "--turn") == 0) {
        const int rc = Turn(argc >= 3 ? std::max(1, std::atoi(argv[2])) : 200);
        DoneFPUControlWord();
        return rc;
    }
    int threads = 1, arg = 1;
    std::string suffix = ".avi";
    for (; arg + 1 < argc && argv[arg][0] == '-'; arg += 2) {
        if (std::strcmp(argv[arg], "-j") == 0)
            threads = std::atoi(argv[arg + 1]);
        else if (std::strcmp(argv[arg], "-x") == 0)
            suffix = argv[arg + 1];
        else
            return Usage();
    }
    if (argc - arg < 3 || threads < 1)
        return Usage();
    const std::filesystem::path outDir = argv[arg];
    const std::string options = OptionLines(argv[arg + 1]);

    int failed = 0;
    {
        TLumoAVConverter converter;
        converter.SetLogLevel(llError);
        if (!converter.LoadAVLibrary(ProgramFolder() + "LibAV/", true)) {
            std::fprintf(stderr, "%s\n", converter.LastErrMsg.c_str());
            return 1;
        }
        std::mutex lock;
        std::condition_variable done;
        int ended = 0;
        converter.SetOnLog([](int AIndex, TLogLevel ALevel, const std::string& AMsg) {
            if (ALevel == llError)
                std::fprintf(stderr, "job %d: %s\n", AIndex, AMsg.c_str());
        });
        converter.SetOnTerminate([&](int AIndex, bool AFinished) {
            std::lock_guard guard(lock);
            if (AIndex >= 0) {
                ++ended;
                failed += AFinished ? 0 : 1;
            }
            done.notify_all();
        });
        for (int i = arg + 2; i < argc; ++i) {
            const int index = converter.AddInputFile(argv[i], nullptr);
            TOutputOptions opts;
            InitOutputOptions(opts);
            opts.ExtOptions = options;
            const std::string out = (outDir / (std::filesystem::path(argv[i]).stem().string() + suffix)).string();
            if (index < 0 || !converter.SetOutputFile(index, out, &opts)) {
                std::fprintf(stderr, "%s: %s\n", argv[i], converter.LastErrMsg.c_str());
                return 1;
            }
        }
        const int jobs = converter.InputFileCount();
        const auto start = std::chrono::steady_clock::now();
        converter.Start(threads);
        {
            std::unique_lock guard(lock);
            done.wait(guard, [&] { return ended >= jobs; });
        }
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        std::printf("jobs=%d failed=%d wall=%.3f\n", jobs, failed, seconds);
    }
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    std::printf("maxrss_kb=%ld\n", usage.ru_maxrss);
    DoneFPUControlWord();
    return failed ? 1 : 0;
}
