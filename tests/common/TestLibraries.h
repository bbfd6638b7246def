// The build's FFmpeg and myutil libraries for the tests: one place that binds them for a test
// program and one that lends them to a program folder made by a test.
#pragma once

#include <filesystem>
#include <string>

#include "engine/LumoAVConverter.h"

namespace testlibs {

// The folder of the build's libraries, without the trailing separator.
inline std::string LibAVFolder()
{
    std::string dir = ORVELLE_LIBAV_DIR;
    while (dir.size() > 1 && dir.back() == '/')
        dir.pop_back();
    return dir;
}

// Binds the libraries once for the whole test program, through a converter, so that FFmpeg's log
// callback is the engine's as in the programs. False when they cannot be bound (LoadErrMsg says why).
inline bool LoadLibrariesOnce()
{
    static const bool loaded = [] {
        TLumoAVConverter converter;
        return converter.LoadAVLibrary(ORVELLE_LIBAV_DIR, true);
    }();
    return loaded;
}

// Gives a program folder made by a test the libraries' folder as its LibAV, where the programs
// load them from.
inline void LinkLibAV(const std::filesystem::path& AProgramFolder)
{
    std::filesystem::create_directory_symlink(LibAVFolder(), AProgramFolder / "LibAV");
}

}  // namespace testlibs
