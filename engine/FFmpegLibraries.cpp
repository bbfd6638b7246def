#include "engine/FFmpegLibraries.h"

#include "engine/AVCodecHlpr.h"
#include "engine/AVFormatHlpr.h"
#include "engine/AVUtilHlpr.h"
#include "engine/LogVerbosity.h"
#include "engine/MyUtilHlpr.h"
#include "engine/SwResampleHlpr.h"
#include "engine/SwScaleHlpr.h"

#include <array>

#if defined(__x86_64__) || defined(__i386__)
#include <xmmintrin.h>
#endif

bool FFmpegLoaded = false;
std::string LoadErrMsg;

namespace {

// Dependency order: a library is loaded after those it needs, so the folder's copies win.
std::array<TLibUnit*, 6> Units()
{
    return {&AVUtilHlpr::Unit(), &SwResampleHlpr::Unit(), &SwScaleHlpr::Unit(),
            &AVCodecHlpr::Unit(), &AVFormatHlpr::Unit(), &MyUtilHlpr::Unit()};
}

unsigned short Saved8087CW = 0;
unsigned SavedMXCSR = 0;
bool FPUSaved = false;

}  // namespace

bool LoadFFmpegLibraries(const char* ADir, bool AVersioned)
{
    if (FFmpegLoaded)
        return true;
    for (TLibUnit* unit : Units())
        unit->VersionedName = AVersioned;
    LoadErrMsg.clear();
    SetLibraryFolder(ADir ? ADir : "");

    bool ok = true;
    for (TLibUnit* unit : Units()) {
        if (!unit->Load(LoadErrMsg)) {
            ok = false;
            break;
        }
    }
    FFmpegLoaded = ok;
    if (!ok) {
        UnloadFFmpegLibraries();
        return false;
    }
    LogVerbosity = FFmpegToEngineLevel(AVUtilHlpr::av_log_get_level());
    return true;
}

void UnloadFFmpegLibraries()
{
    FFmpegLoaded = false;
    auto units = Units();
    for (auto it = units.rbegin(); it != units.rend(); ++it)
        (*it)->FreeLib();
}

unsigned short CurrentFPUControlWord()
{
#if defined(__x86_64__) || defined(__i386__)
    unsigned short cw = 0;
    __asm__ __volatile__("fnstcw %0" : "=m"(cw));
    // Bit 6 is reserved and reads back as set whatever was loaded.
    return cw & ~0x40;
#else
    return 0x133F;
#endif
}

void InitFPUControlWord()
{
#if defined(__x86_64__) || defined(__i386__)
    if (!FPUSaved) {
        Saved8087CW = CurrentFPUControlWord();
        SavedMXCSR = _mm_getcsr();
        FPUSaved = true;
    }
    const unsigned short cw = 0x133F;
    __asm__ __volatile__("fldcw %0" : : "m"(cw));
    // All SSE exceptions masked, round to nearest, no flush-to-zero.
    _mm_setcsr(0x1F80);
#endif
}

void DoneFPUControlWord()
{
#if defined(__x86_64__) || defined(__i386__)
    if (!FPUSaved)
        return;
    __asm__ __volatile__("fldcw %0" : : "m"(Saved8087CW));
    _mm_setcsr(SavedMXCSR);
    FPUSaved = false;
#endif
    LoadErrMsg.clear();
}
