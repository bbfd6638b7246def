#include "engine/LockScope.h"

#include <deque>
#include <utility>

namespace {

struct TThreadRegions {
    int Depth = 0;
    bool Running = false;  // held-back work is being run; work it adds joins the same pass
    std::deque<std::function<void()>> HeldBack;
};
thread_local TThreadRegions GRegions;

void RunHeldBack()
{
    TThreadRegions& regions = GRegions;
    if (regions.Running)
        return;
    regions.Running = true;
    while (!regions.HeldBack.empty() && regions.Depth == 0) {
        std::function<void()> work = std::move(regions.HeldBack.front());
        regions.HeldBack.pop_front();
        try {
            work();
        } catch (...) {
            // A failed piece is lost; the pieces behind it still run.
        }
    }
    regions.Running = false;
}

}  // namespace

TEngineLockScope::TEngineLockScope() { ++GRegions.Depth; }

TEngineLockScope::~TEngineLockScope()
{
    if (--GRegions.Depth == 0)
        RunHeldBack();
}

bool TEngineLockScope::Active() { return GRegions.Depth > 0; }

void TEngineLockScope::WhenUnlocked(std::function<void()> AWork)
{
    GRegions.HeldBack.push_back(std::move(AWork));
    if (GRegions.Depth == 0)
        RunHeldBack();
}
