// Silences FFmpeg's log lines on the calling thread for a scope. The option dispatcher tries
// values on option contexts that may refuse them; FFmpeg 5.1 logs every refusal itself, where the
// engine reports such a value by its own result and texts only.
#pragma once

class TLibraryLogMute {
public:
    TLibraryLogMute();
    ~TLibraryLogMute();
    TLibraryLogMute(const TLibraryLogMute&) = delete;
    TLibraryLogMute& operator=(const TLibraryLogMute&) = delete;

    // True while some mute is alive on the calling thread; the log callback drops the line then.
    static bool Active();
};
