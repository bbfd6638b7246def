// Loading the FFmpeg libraries and myutil as one step, and the floating-point control word
// that the whole program runs with. All of it is process-wide.
#pragma once

#include <string>

extern bool FFmpegLoaded;
extern std::string LoadErrMsg;

// Loads libavutil, libswresample, libswscale, libavcodec, libavformat and libmyutil from ADir
// (null for the system's search only) with versioned names when AVersioned is set. True when all
// are bound; on failure nothing stays loaded and LoadErrMsg says why. After a success the first
// folder and naming choice hold for the life of the process.
bool LoadFFmpegLibraries(const char* ADir, bool AVersioned);
void UnloadFFmpegLibraries();

// 0x133F: every x87 exception masked, 64-bit precision, round to nearest; SSE exceptions masked.
// Called at the top of each program's main; threads started afterwards inherit it.
void InitFPUControlWord();
void DoneFPUControlWord();
unsigned short CurrentFPUControlWord();
