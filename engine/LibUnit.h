// One run-time bound library: its file names, its handle and the table of function variables
// that dlsym fills. The five FFmpeg units and myutil are each one instance of this.
#pragma once

#include <cstddef>
#include <span>
#include <string>
#include <vector>

struct TLibFunc {
    const char* Name;
    void* Slot;  // address of the function variable to fill
};

class TLibUnit {
public:
    // APattern holds one "%d" for the major version; AVersionFunc names the library's
    // version function (empty for a library without one).
    TLibUnit(const char* APattern, int AMajor, const char* APlainName, const char* AVersionFunc,
             std::span<const TLibFunc> AFuncs);

    void* LibHandle = nullptr;
    bool FuncsLoaded = false;
    std::string ErrMsg;
    bool VersionedName = false;

    std::string LibName() const;
    // Looks AName up and stores it in the variable at ASlot; throws std::runtime_error
    // with the "Load function" text when the library lacks it.
    void GetProc(const char* AName, void* ASlot);
    bool LoadLib();
    void FreeLib();
    bool LoadFuncs();
    bool Load(std::string& AErrMsg);
    // Keeps the loaded library mapped for the rest of the process, also after FreeLib.
    void Pin();

private:
    bool CheckVersion();
    void ClearFuncs();

    const char* FPattern;
    int FMajor;
    const char* FPlainName;
    const char* FVersionFunc;
    std::span<const TLibFunc> FFuncs;
    std::string FLoadedPath;  // the name LoadLib handed to the loader
};

// Keeps mapped for the rest of the process every library that the loaded units brought in
// besides their own: FFmpeg's dependencies keep state and exit handlers that must not be
// unmapped under them, while the units' own libraries of a failed load must really go, and with
// them every library that needs one of them (it would keep that one mapped).
void PinDependencies(std::span<TLibUnit* const> AUnits);

// The folder that LoadLib looks in before the system's own search ("" for none).
void SetLibraryFolder(const std::string& ADir);
const std::string& LibraryFolder();

// The system's text for the last dynamic-loader failure, trimmed as error texts are shown.
std::string LastLoaderErrorText();

// Declares the function variables of one unit from its X-macro list.
#define ORVELLE_DECLARE_FUNC(f) extern decltype(&::f) f;
#define ORVELLE_DEFINE_FUNC(f) decltype(&::f) f = nullptr;
#define ORVELLE_FUNC_ENTRY(f) TLibFunc{#f, &f},

// The six routines every loader unit offers, forwarding to its TLibUnit.
#define ORVELLE_DECLARE_UNIT_ROUTINES()            \
    TLibUnit& Unit();                              \
    inline std::string LibName() { return Unit().LibName(); } \
    inline bool LoadLib() { return Unit().LoadLib(); }        \
    inline void FreeLib() { Unit().FreeLib(); }               \
    inline bool LoadFuncs() { return Unit().LoadFuncs(); }    \
    inline bool Load(std::string& AErrMsg) { return Unit().Load(AErrMsg); }
