// Converts every input given on the command line with the engine, with the settings that
// run_bench.py gives ffmpeg as well, running up to -j jobs at once, and prints the wall time.
//   orvelle_bench [-j N] OUTDIR OPTIONS INPUT...
// OPTIONS: option lines for every output, "name=value" separated by ";".
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

#include <sys/resource.h>

#include "engine/FFmpegLibraries.h"
#include "engine/LumoAVConverter.h"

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
    std::fprintf(stderr, "usage: orvelle_bench [-j N] OUTDIR OPTIONS INPUT...\n");
    return 2;
}

}  // namespace

int main(int argc, char** argv)
{
    InitFPUControlWord();
    int threads = 1, arg = 1;
    if (arg + 1 < argc && std::strcmp(argv[arg], "-j") == 0) {
        threads = std::atoi(argv[arg + 1]);
        arg += 2;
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
            const std::string out = (outDir / (std::filesystem::path(argv[i]).stem().string() + ".avi")).string();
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
