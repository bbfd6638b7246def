/*
 * Loads the six library units as one set and unloads them as one, keeping the outcome in
 * FFmpegLoaded and the first failure text in LoadErrMsg. Units() fixes the order: loading goes
 * forward through it, unloading backward, so a library is freed before the ones it needs. The
 * library folder must be set before the first unit loads. Separately, InitFPUControlWord and
 * DoneFPUControlWord hold a saved control-word scope from start-up until shutdown.
 */
#include "engine/FFmpegLibraries.h"

#include "engine/AVCodecHlpr.h"
#include "engine/AVFormatHlpr.h"
#include "engine/AVUtilHlpr.h"
#include "engine/LogVerbosity.h"
#include "engine/MyUtilHlpr.h"
#include "engine/SwResampleHlpr.h"
#include "engine/SwScaleHlpr.h"

#include "platform/FpuControl.h"

#include <array>
#include <optional>

bool FFmpegLoaded = false;
std::string LoadErrMsg;

namespace {

// Dependency order: a library is loaded after those it needs, so the folder's copies win.
std::array<TLibUnit*, 6> Units()
{
    return {&AVUtilHlpr::Unit(), &SwResampleHlpr::Unit(), &SwScaleHlpr::Unit(),
            &AVCodecHlpr::Unit(), &AVFormatHlpr::Unit(), &MyUtilHlpr::Unit()};
}

// Holds the control word found at start-up until the program ends.
std::optional<Platform::TFpuControlScope> FPUScope;

}  // namespace

bool LoadFFmpegLibraries(const char* ADir, bool AVersioned)
{
    // A later call after a success keeps the first folder and naming choice, whatever ADir and
    // AVersioned say.
    if (FFmpegLoaded)
        return true;
    for (TLibUnit* unit : Units())
        unit->VersionedName = AVersioned;
    LoadErrMsg.clear();
    SetLibraryFolder(ADir ? ADir : "");

    bool ok = true;
    for (TLibUnit* unit : Units()) {
        // The first failing unit ends the loop, so LoadErrMsg holds its text and the units after
        // it are never opened.
        if (!unit->Load(LoadErrMsg)) {
            ok = false;
            break;
        }
    }
    auto units = Units();
    // This also runs on failure, before the unload, so the dependencies stay mapped while the
    // units' own libraries really go.
    PinDependencies(units);
    FFmpegLoaded = ok;
    if (!ok) {
        UnloadFFmpegLibraries();
        return false;
    }
    for (TLibUnit* unit : Units())
        unit->Pin();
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

unsigned short CurrentFPUControlWord() { return Platform::CurrentFpuControlWord(); }

void InitFPUControlWord()
{
    // A second call keeps the scope saved by the first.
    if (!FPUScope)
        FPUScope.emplace();
}

void DoneFPUControlWord()
{
    FPUScope.reset();
    LoadErrMsg.clear();
}
