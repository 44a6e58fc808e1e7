#pragma once
// The cancel flag of the call running on this thread. Every phase of a call (connect,
// transfer, parse, decode, file write, picture decode) polls it between chunks of work,
// so a Cancel or a quit ends the call within a fraction of a second.
#include <atomic>

namespace cheyuan {

// Lends this thread a flag for the duration of a call (nullptr: none). The flag must
// outlive its use; the caller resets it to nullptr before the flag goes away.
void SetThreadCancelFlag(const std::atomic<bool>* flag);

// True once the flag lent to this thread is set.
bool CancelRequested();

// Raises SilentAbort when CancelRequested().
void ThrowIfCancelled();

// Lends a flag for one scope.
class ScopedCancelFlag {
public:
    explicit ScopedCancelFlag(const std::atomic<bool>* flag) { SetThreadCancelFlag(flag); }
    ~ScopedCancelFlag() { SetThreadCancelFlag(nullptr); }
    ScopedCancelFlag(const ScopedCancelFlag&) = delete;
    ScopedCancelFlag& operator=(const ScopedCancelFlag&) = delete;
};

}  // namespace cheyuan
