#include "engine/LogRouting.h"

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <system_error>

#include <sys/stat.h>

#include "engine/AVUtilHlpr.h"
#include "engine/LockScope.h"
#include "engine/LogMute.h"
#include "engine/LogVerbosity.h"
#include "engine/MyUtilHlpr.h"
#include "engine/ThreadSerial.h"

// Both live for the whole process (never destroyed), so a library thread that logs while the
// program ends still finds them.
TConverterRegistry& ConverterRegistry()
{
    static TConverterRegistry& registry = *new TConverterRegistry();
    return registry;
}

TLogList& LogList()
{
    static TLogList& list = *new TLogList();
    return list;
}

void TConverterRegistry::Add(TLogSink* ASink)
{
    std::lock_guard lock(FLock);
    FItems.push_back(ASink);
}

namespace {
// The converters that the calling thread is delivering a line to, innermost last: a converter
// that an OnLog handler destroys does not wait for the delivery that called the handler.
thread_local std::vector<const TLogSink*> GDeliveringTo;
}  // namespace

void TConverterRegistry::Remove(TLogSink* ASink)
{
    std::unique_lock lock(FLock);
    FItems.erase(std::remove(FItems.begin(), FItems.end(), ASink), FItems.end());
    const auto own = std::count(GDeliveringTo.begin(), GDeliveringTo.end(), ASink);
    FDeliveryEnded.wait(lock, [&] {
        const auto it = FDeliveries.find(ASink);
        return it == FDeliveries.end() || it->second <= own;
    });
}

bool TConverterRegistry::BeginDelivery(TLogSink* ASink)
{
    std::lock_guard lock(FLock);
    if (std::find(FItems.begin(), FItems.end(), ASink) == FItems.end())
        return false;
    ++FDeliveries[ASink];
    GDeliveringTo.push_back(ASink);
    return true;
}

void TConverterRegistry::EndDelivery(TLogSink* ASink)
{
    std::lock_guard lock(FLock);
    GDeliveringTo.pop_back();
    if (--FDeliveries[ASink] == 0)
        FDeliveries.erase(ASink);
    FDeliveryEnded.notify_all();
}

void TConverterRegistry::Deliver(uint32_t AThreadID, int ALevel, const std::string& ALine)
{
    std::vector<TLogSink*> sinks;
    {
        std::lock_guard lock(FLock);
        sinks = FItems;
    }
    for (TLogSink* sink : sinks) {
        if (!BeginDelivery(sink))
            continue;  // left meanwhile
        try {
            sink->DispatchLog(AThreadID, ALevel, ALine);
        } catch (...) {
            // A handler's failure must not reach the library's C code, nor keep the line from
            // the other converters.
        }
        EndDelivery(sink);
    }
}

TConverterRegistry::TFileKey TConverterRegistry::KeyOf(const std::string& AFileName)
{
    namespace fs = std::filesystem;
    TFileKey key;
    std::error_code ec;
    fs::path path = fs::absolute(AFileName, ec);
    if (ec)
        path = AFileName;
    // Symbolic links in the folders that exist are resolved, "." and ".." always.
    const fs::path canonical = fs::weakly_canonical(path, ec);
    key.Path = (ec ? path.lexically_normal() : canonical).string();
    struct stat st{};
    if (::stat(key.Path.c_str(), &st) == 0) {
        key.Device = st.st_dev;
        key.Inode = st.st_ino;
        key.Known = true;
    }
    return key;
}

bool TConverterRegistry::TFileKey::SameFile(const TFileKey& AOther) const
{
    if (Path == AOther.Path)
        return true;
    return Known && AOther.Known && Device == AOther.Device && Inode == AOther.Inode;
}

void TConverterRegistry::AddJobFile(uint64_t AJob, const std::string& AFileName)
{
    TFileKey key = KeyOf(AFileName);  // the file system is asked outside the lock
    std::lock_guard lock(FFilesLock);
    FFiles.emplace(AJob, std::move(key));
}

void TConverterRegistry::RemoveJobFiles(uint64_t AJob)
{
    std::lock_guard lock(FFilesLock);
    FFiles.erase(AJob);
}

bool TConverterRegistry::IsFileOfOtherJob(uint64_t AJob, const std::string& AFileName) const
{
    const TFileKey key = KeyOf(AFileName);
    std::lock_guard lock(FFilesLock);
    for (const auto& [job, held] : FFiles)
        if (job != AJob && key.SameFile(held))
            return true;
    return false;
}

TLogItem& TLogList::FindOrAdd(uint32_t AThreadID)
{
    if (FFirst.ThreadID == 0 || FFirst.ThreadID == AThreadID) {
        FFirst.ThreadID = AThreadID;
        return FFirst;
    }
    for (TLogItem& item : FChain)
        if (item.ThreadID == AThreadID)
            return item;
    FChain.insert(FChain.begin(), TLogItem{AThreadID, {}});
    return FChain.front();
}

void TLogList::Clear()
{
    FFirst = TLogItem{};
    FChain.clear();
}

namespace {

// "[item name @ descriptor address]": at least 8 upper-case hexadecimal digits (all of a 64-bit
// address). A class without an item-name function falls back to its class name.
size_t WritePrefix(char* ABuffer, size_t ASize, void* AContext, const AVClass* AClass)
{
    const char* name = nullptr;
    if (AClass->item_name)
        name = AClass->item_name(AContext);
    if (!name)
        name = AClass->class_name ? AClass->class_name : "";
    const int n = std::snprintf(ABuffer, ASize, "[%s @ %08" PRIXPTR "]", name,
                                reinterpret_cast<uintptr_t>(AClass));
    return n < 0 ? 0 : std::min(static_cast<size_t>(n), ASize - 1);
}

// Joins the message to the thread's pending text and moves every whole line into ALines.
// Under the registry's lock.
void JoinLines(void* AContext, uint32_t AThreadID, const char* AFormat, va_list AArgs,
               std::vector<std::string>& ALines)
{
    const AVClass* avClass = AContext ? *static_cast<const AVClass* const*>(AContext) : nullptr;
    TLogItem& item = LogList().FindOrAdd(AThreadID);

    char line[LOG_LINE_SIZE] = {};
    size_t used = 0;
    if (avClass && item.Pending.empty())
        used = WritePrefix(line, sizeof line, AContext, avClass);
    else if (!item.Pending.empty()) {
        used = std::min(item.Pending.size(), sizeof line - 1);
        std::memcpy(line, item.Pending.data(), used);
    }
    if (AFormat && used < sizeof line - 1 && MyUtilHlpr::my_vsnprintf) {
        va_list args;
        va_copy(args, AArgs);
        MyUtilHlpr::my_vsnprintf(line + used, sizeof line - used, AFormat, args);
        va_end(args);
    }

    std::string text(line);
    std::string head;
    while (text.find('\n') != std::string::npos) {
        SplitAt(text, "\n", true, head);
        ALines.push_back(head);
    }
    // A pending text that fills the whole buffer would leave no room for what follows: it goes
    // out as a line of its own instead of silencing the thread.
    if (text.size() >= sizeof line - 1) {
        ALines.push_back(text);
        text.clear();
    }
    item.Pending = std::move(text);
}

// Reporting a line takes each converter's EventLock. A thread inside an engine lock keeps its
// lines until it has left that lock: it may hold the EventLock of another converter, or a
// CodecLock that a handler holding EventLock waits for.
void OfferLine(uint32_t AThreadID, int ALevel, std::string ALine)
{
    TEngineLockScope::WhenUnlocked([AThreadID, ALevel, line = std::move(ALine)] {
        ConverterRegistry().Deliver(AThreadID, ALevel, line);
    });
}

void RouteMessage(void* AContext, int ALevel, const char* AFormat, va_list AArgs)
{
    std::vector<std::string> lines;
    const uint32_t tid = CurrentThreadID();
    {
        std::lock_guard lock(ConverterRegistry().Lock());
        JoinLines(AContext, tid, AFormat, AArgs, lines);
    }
    for (std::string& line : lines)
        OfferLine(tid, ALevel, std::move(line));
}

}  // namespace

void AVLogCallback(void* AContext, int ALevel, const char* AFormat, va_list AArgs)
{
    if (TLibraryLogMute::Active())
        return;
    const int level = FFmpegToEngineLevel(ALevel);
    if (level > LogVerbosity.load())
        return;
    try {
        RouteMessage(AContext, level, AFormat, AArgs);
    } catch (...) {
        // Out of memory while joining a line: the message is lost, the library goes on.
    }
}

void SplitAt(std::string& ASource, std::string_view ASeparator, bool ARemove, std::string& AHead)
{
    const size_t at = ASource.find(ASeparator);
    if (at == std::string::npos) {
        AHead = ASource;
        if (ARemove)
            ASource.clear();
        return;
    }
    AHead = ASource.substr(0, at);
    if (ARemove)
        ASource.erase(0, at + ASeparator.size());
}
