/*
 * Keeps a per-thread pointer to a borrowed cancel flag; a thread with no flag lent is never
 * cancelled.
 */
#include "service/call_cancel.h"

#include "failure/failure.h"

namespace cheyuan {
namespace {
thread_local const std::atomic<bool>* gCancelFlag = nullptr;
}  // namespace

void SetThreadCancelFlag(const std::atomic<bool>* flag) { gCancelFlag = flag; }

bool CancelRequested() { return gCancelFlag && gCancelFlag->load(std::memory_order_relaxed); }

void ThrowIfCancelled() {
    if (CancelRequested()) throw SilentAbort();
}

}  // namespace cheyuan
