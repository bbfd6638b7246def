#include "engine/LibUnit.h"

#include <dlfcn.h>
#include <link.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <stdexcept>

#include "engine/Format.h"

namespace {

std::string GLibraryFolder;

bool IsFile(const std::string& APath)
{
    struct stat st{};
    return ::stat(APath.c_str(), &st) == 0 && !S_ISDIR(st.st_mode);
}

}  // namespace

void SetLibraryFolder(const std::string& ADir) { GLibraryFolder = ADir; }
const std::string& LibraryFolder() { return GLibraryFolder; }

std::string LastLoaderErrorText()
{
    const char* e = dlerror();
    std::string text = e ? e : "";
    if (text.size() > 255)
        text.resize(255);
    while (!text.empty()) {
        const unsigned char c = static_cast<unsigned char>(text.back());
        if (c > 32 && c != '.')
            break;
        text.pop_back();
    }
    return text;
}

TLibUnit::TLibUnit(const char* APattern, int AMajor, const char* APlainName, const char* AVersionFunc,
                   std::span<const TLibFunc> AFuncs)
    : FPattern(APattern), FMajor(AMajor), FPlainName(APlainName), FVersionFunc(AVersionFunc), FFuncs(AFuncs)
{
}

std::string TLibUnit::LibName() const
{
    if (!VersionedName || !FPattern)
        return FPlainName;
    char buf[256];
    std::snprintf(buf, sizeof buf, FPattern, FMajor);
    return buf;
}

void TLibUnit::GetProc(const char* AName, void* ASlot)
{
    if (!LibHandle)
        return;
    dlerror();
    void* addr = dlsym(LibHandle, AName);
    std::memcpy(ASlot, &addr, sizeof addr);
    if (!addr)
        throw std::runtime_error(Format("Load function %s@%s error: ", AName, LibName())
                                     + LastLoaderErrorText());
}

bool TLibUnit::LoadLib()
{
    if (LibHandle)
        return true;
    const std::string name = LibName();
    // A bare name is searched by the system; the library folder is tried first by full path,
    // since the dynamic loader never looks in the current directory.
    std::string path = name;
    if (!GLibraryFolder.empty()) {
        std::string inFolder = GLibraryFolder;
        if (inFolder.back() != '/')
            inFolder += '/';
        inFolder += name;
        if (IsFile(inFolder))
            path = inFolder;
    }
    dlerror();
    // Not pinned yet: a library of a failed load must really go, or a later load from another
    // folder would find it in place of its own (the loader matches dependencies by soname).
    LibHandle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!LibHandle) {
        ErrMsg = Format("Load libraray %s error: %s", name, LastLoaderErrorText());
        return false;
    }
    FLoadedPath = path;
    return true;
}

void TLibUnit::Pin()
{
    if (!LibHandle)
        return;
    // Once loaded as part of a whole set, the code stays mapped when the unit is freed: FFmpeg's
    // dependencies keep state and exit handlers that must not be unmapped under them.
    if (void* pinned = dlopen(FLoadedPath.c_str(), RTLD_NOW | RTLD_LOCAL | RTLD_NOLOAD | RTLD_NODELETE))
        dlclose(pinned);
}

void TLibUnit::ClearFuncs()
{
    void* none = nullptr;
    for (const TLibFunc& f : FFuncs)
        std::memcpy(f.Slot, &none, sizeof none);
}

void TLibUnit::FreeLib()
{
    if (!LibHandle)
        return;
    dlclose(LibHandle);
    LibHandle = nullptr;
    FuncsLoaded = false;
    // Nothing may call into the unmapped library through a stale variable.
    ClearFuncs();
}

namespace {

// One entry of a mapped library's dynamic section as an address: the loader has relocated it in
// place for most libraries, not for those whose section is read-only.
const char* DynamicAddress(const link_map* AMap, ElfW(Addr) AValue)
{
    if (AValue < AMap->l_addr)
        AValue += AMap->l_addr;
    return reinterpret_cast<const char*>(AValue);
}

// A mapped library's soname (its file name when it has none) and the sonames it needs.
struct TLinkNames {
    std::string Soname;
    std::vector<std::string> Needed;
};

TLinkNames NamesOf(const link_map* AMap)
{
    TLinkNames names;
    const char* strings = nullptr;
    for (const ElfW(Dyn)* d = AMap->l_ld; d && d->d_tag != DT_NULL; ++d)
        if (d->d_tag == DT_STRTAB)
            strings = DynamicAddress(AMap, d->d_un.d_ptr);
    if (strings)
        for (const ElfW(Dyn)* d = AMap->l_ld; d->d_tag != DT_NULL; ++d) {
            if (d->d_tag == DT_NEEDED)
                names.Needed.emplace_back(strings + d->d_un.d_val);
            else if (d->d_tag == DT_SONAME)
                names.Soname = strings + d->d_un.d_val;
        }
    if (names.Soname.empty() && AMap->l_name) {
        const char* slash = std::strrchr(AMap->l_name, '/');
        names.Soname = slash ? slash + 1 : AMap->l_name;
    }
    return names;
}

}  // namespace

void PinDependencies(std::span<TLibUnit* const> AUnits)
{
    std::vector<const link_map*> own;
    for (const TLibUnit* unit : AUnits) {
        link_map* map = nullptr;
        if (unit->LibHandle && dlinfo(unit->LibHandle, RTLD_DI_LINKMAP, &map) == 0 && map)
            own.push_back(map);
    }
    // What a library brought in is mapped behind it in the loader's list.
    std::vector<std::pair<const link_map*, TLinkNames>> brought;
    for (const link_map* first : own)
        for (const link_map* map = first->l_next; map; map = map->l_next) {
            if (std::find(own.begin(), own.end(), map) != own.end() || !map->l_name || !*map->l_name)
                continue;
            if (std::none_of(brought.begin(), brought.end(), [map](const auto& AEntry) { return AEntry.first == map; }))
                brought.emplace_back(map, NamesOf(map));
        }
    // A library that needs one of the units' own (a third-party library built on FFmpeg), directly
    // or through another, would keep that one mapped with it: a later load from another folder
    // would then map a second copy beside it. Such a library goes with the units.
    std::vector<std::string> holdsUnits;
    for (const link_map* map : own)
        holdsUnits.push_back(NamesOf(map).Soname);
    for (bool grew = true; grew;) {
        grew = false;
        for (const auto& [map, names] : brought) {
            if (std::find(holdsUnits.begin(), holdsUnits.end(), names.Soname) != holdsUnits.end())
                continue;
            const bool needsUnit = std::any_of(names.Needed.begin(), names.Needed.end(), [&](const std::string& ANeeded) {
                return std::find(holdsUnits.begin(), holdsUnits.end(), ANeeded) != holdsUnits.end();
            });
            if (needsUnit) {
                holdsUnits.push_back(names.Soname);
                grew = true;
            }
        }
    }
    for (const auto& [map, names] : brought) {
        if (std::find(holdsUnits.begin(), holdsUnits.end(), names.Soname) != holdsUnits.end())
            continue;
        if (void* pinned = dlopen(map->l_name, RTLD_NOW | RTLD_LOCAL | RTLD_NOLOAD | RTLD_NODELETE))
            dlclose(pinned);
    }
}

bool TLibUnit::CheckVersion()
{
    if (!FVersionFunc || !*FVersionFunc)
        return true;
    using TVersionFunc = unsigned (*)();
    void* addr = dlsym(LibHandle, FVersionFunc);
    if (!addr) {
        ErrMsg = Format("Load function %s@%s error: ", FVersionFunc, LibName()) + LastLoaderErrorText();
        return false;
    }
    TVersionFunc version;
    std::memcpy(&version, &addr, sizeof addr);
    const unsigned major = version() >> 16;
    if (static_cast<int>(major) != FMajor) {
        char buf[512];
        std::snprintf(buf, sizeof buf, "Load libraray %s error: major version %u found, %d required",
                      LibName().c_str(), major, FMajor);
        ErrMsg = buf;
        return false;
    }
    return true;
}

bool TLibUnit::LoadFuncs()
{
    if (!LoadLib())
        return false;
    if (FuncsLoaded)
        return true;
    try {
        for (const TLibFunc& f : FFuncs)
            GetProc(f.Name, f.Slot);
    } catch (const std::exception& e) {
        ErrMsg = e.what();
        return false;
    }
    if (!CheckVersion())
        return false;
    FuncsLoaded = true;
    return true;
}

bool TLibUnit::Load(std::string& AErrMsg)
{
    const bool ok = LoadFuncs();
    if (!ok)
        AErrMsg = ErrMsg;
    return ok;
}
