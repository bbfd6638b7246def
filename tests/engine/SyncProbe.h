// Where an output puts its pictures and its sound. Each picture shows its input frame number as the
// brightness of its top-left corner; the tone tells its input second by its pitch (200 Hz + 100 Hz
// per second), and the output time of each second boundary heard gives the sound's offset.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "tests/common/TestMedia.h"

namespace syncprobe {

constexpr int kRate = 48000;

// The lavfi source of that tone, ASeconds long at kRate.
inline std::string Tone(double ASeconds)
{
    return "aevalsrc='0.5*sin(2*PI*(200+100*floor(t))*t)':s=48000:n=480:d=" + std::to_string(ASeconds);
}

constexpr int kCodes = 50;  // the corner's brightness repeats every 50 pictures, in steps of 4

// lavfi graph of ASeconds at ARate pictures per second (a number or a fraction): testsrc2 of ASize with the
// frame-coded corner of ABox, then the filters of AAfter (a chain that begins with ","; empty for none), and the tone.
inline std::string FrameCodedSource(const std::string& ASize, const std::string& ABox, const std::string& ARate,
                                    double ASeconds, const std::string& AAfter)
{
    const std::string d = std::to_string(ASeconds), r = ARate;
    return "-f lavfi -i \"testsrc2=s=" + ASize + ":r=" + r + ":d=" + d + "[bg];color=c=black:s=" + ABox +
           ":r=" + r + ":d=" + d + ",format=yuv420p,geq=lum='16+4*mod(floor(T*" + r + "+0.5)," +
           std::to_string(kCodes) + ")':cb=128:cr=128[box];[bg][box]overlay=0:0" + AAfter + "[out0];" +
           Tone(ASeconds) + "[out1]\" ";
}

// One picture of an output: its output time (seconds) and the input picture it shows.
struct TShown {
    double Time;
    int Picture;
};

// Every picture of APath's first video stream in output order, read from a box of a tenth of the
// picture's sides near its corner. The corner's code repeats, so the input picture is taken as the
// one of that code nearest after the one shown before; the first is its code, below kCodes.
inline std::vector<TShown> ReadPictures(const std::string& APath)
{
    std::string out;
    testmedia::Run("ffmpeg -nostdin -hide_banner -loglevel error -copyts -i " + testmedia::Quote(APath) +
                       " -map 0:v:0 -vf 'crop=trunc(iw/20)*2:trunc(ih/20)*2:trunc(iw/80)*2:trunc(ih/80)*2,"
                       "signalstats,metadata=print:file=-' -f null - 2>/dev/null",
                   &out);
    std::vector<TShown> shown;
    double t = NAN;
    std::istringstream lines(out);
    for (std::string line; std::getline(lines, line);) {
        if (const auto p = line.find("pts_time:"); p != std::string::npos)
            t = std::atof(line.c_str() + p + 9);
        const auto q = line.find("lavfi.signalstats.YAVG=");
        if (q == std::string::npos || std::isnan(t))
            continue;
        const int code = static_cast<int>(std::lround((std::atof(line.c_str() + q + 23) - 16) / 4));
        const int last = shown.empty() ? -1 : shown.back().Picture;
        int picture = code;
        // Nearest after the last one, allowing a little backward error.
        while (picture < last - 2)
            picture += kCodes;
        shown.push_back({t, picture});
        t = NAN;
    }
    return shown;
}

constexpr size_t kSteadyWindows = 3;  // windows in a row of one second's tone on each side of a boundary

// Input time minus output time of the second boundaries, median over those heard.
struct TSound {
    double Offset = NAN;
    int Boundaries = 0;
};

// The second boundaries of the tone: decoded to mono at 48 kHz on the output's own clock (holes
// filled with silence), pitch read by counting zero crossings in 20 ms windows every 5 ms.
inline TSound ReadSound(const std::string& APath)
{
    const std::string start =
        testmedia::FFprobe("-select_streams a:0 -show_entries stream=start_time -of csv=p=0", APath);
    const double first = std::atof(start.c_str());
    std::string pcm;
    testmedia::Run("ffmpeg -nostdin -hide_banner -loglevel error -copyts -i " + testmedia::Quote(APath) +
                       " -map 0:a:0 -af aresample=async=1 -ac 1 -ar 48000 -f s16le - 2>/dev/null",
                   &pcm);
    const size_t n = pcm.size() / 2;
    std::vector<int16_t> s(n);
    std::memcpy(s.data(), pcm.data(), n * 2);
    const int win = kRate / 50, hop = kRate / 200;
    // Second told by each window; -1 where the pitch is no clean tone of some second.
    std::vector<int> second;
    for (size_t a = 0; a + win <= n; a += hop) {
        int crossings = 0;
        for (size_t i = a + 1; i < a + win; ++i)
            crossings += (s[i - 1] < 0) != (s[i] < 0);
        const double hz = crossings * 25.0;
        const int k = static_cast<int>(std::lround((hz - 200) / 100));
        second.push_back(k >= 0 && std::fabs(hz - (200 + 100 * k)) <= 30 ? k : -1);
    }
    // Windows in a row from window AAt on (AStep 1) or back from it (-1) that tell its second.
    const auto run = [&](size_t AAt, long AStep) {
        size_t n = 0;
        const long end = static_cast<long>(second.size());
        for (long k = static_cast<long>(AAt); k >= 0 && k < end && second[k] == second[AAt]; k += AStep)
            ++n;
        return n;
    };
    std::vector<double> offsets;
    for (size_t i = 0; i < second.size();) {
        if (second[i] < 0) {
            ++i;
            continue;
        }
        size_t j = i + 1;
        while (j < second.size() && second[j] < 0)
            ++j;
        // A clean window of second k-1 and the next clean one of k, at most 30 ms of unclear between,
        // each in a steady tone of a few windows: a decoder's first frames and a cut's edge give
        // single windows of any pitch.
        if (j < second.size() && second[j] == second[i] + 1 && (j - i) * hop <= static_cast<size_t>(kRate) * 3 / 20 &&
            run(i, -1) >= kSteadyWindows && run(j, 1) >= kSteadyWindows) {
            const double endOfOld = (static_cast<double>(i * hop) + win) / kRate;
            const double startOfNew = static_cast<double>(j * hop) / kRate;
            const double boundary = first + (endOfOld + startOfNew) / 2;
            offsets.push_back(second[j] - boundary);
        }
        i = j;
    }
    TSound sound;
    sound.Boundaries = static_cast<int>(offsets.size());
    if (offsets.empty())
        return sound;
    std::sort(offsets.begin(), offsets.end());
    sound.Offset = offsets[offsets.size() / 2];
    return sound;
}

}  // namespace syncprobe
