// Where an output puts its sound: the tone tells its input second by its pitch (200 Hz + 100 Hz per
// second), and the output time of each second boundary heard gives the sound's offset.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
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
    std::vector<double> offsets;
    for (size_t i = 0; i < second.size();) {
        if (second[i] < 0) {
            ++i;
            continue;
        }
        size_t j = i + 1;
        while (j < second.size() && second[j] < 0)
            ++j;
        // A clean window of second k-1 and the next clean one of k, at most 30 ms of unclear between.
        if (j < second.size() && second[j] == second[i] + 1 && (j - i) * hop <= static_cast<size_t>(kRate) * 3 / 20) {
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
