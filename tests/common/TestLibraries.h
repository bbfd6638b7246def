// The build's FFmpeg and myutil libraries for the tests: one place that binds them for a test
// program and one that lends them to a program folder made by a test.
#pragma once

#include <filesystem>
#include <string>

#include "engine/LumoAVConverter.h"
#include "tests/common/MediaFixture.h"

namespace testlibs {

// The folder of the build's libraries, without the trailing separator.
inline std::string LibAVFolder()
{
    std::string dir = ORVELLE_LIBAV_DIR;
    while (dir.size() > 1 && dir.back() == '/')
        dir.pop_back();
    return dir;
}

// Why the libraries could not be bound; empty while they are.
inline std::string& LoadFailure()
{
    static std::string why;
    return why;
}

// Binds the libraries once for the whole test program, through a converter, so that FFmpeg's log
// callback is the engine's as in the programs. False when they cannot be bound (LoadFailure says why).
inline bool LoadLibrariesOnce()
{
    static const bool loaded = [] {
        TLumoAVConverter converter;
        const bool ok = converter.LoadAVLibrary(ORVELLE_LIBAV_DIR, true);
        LoadFailure() = converter.LastErrMsg;
        return ok;
    }();
    return loaded;
}

// The step of the media fixtures (tests/common/MediaFixture.h) that binds the build's libraries.
struct TBuildLibraries {
    static bool Load() { return LoadLibrariesOnce(); }
    static std::string Failure() { return LoadFailure(); }
};

// The media fixture of a test that converts with the build's libraries.
template <class TMedia = testmedia::TNoMedia, class TBase = ::testing::Test>
using TMediaFixture = testmedia::TMediaFixture<TMedia, TBuildLibraries, TBase>;

// Gives a program folder made by a test the libraries' folder as its LibAV, where the programs
// load them from.
inline void LinkLibAV(const std::filesystem::path& AProgramFolder)
{
    std::filesystem::create_directory_symlink(LibAVFolder(), AProgramFolder / "LibAV");
}

}  // namespace testlibs
