#include "service/memory_tuning.h"

#include <malloc.h>
#include <sys/mman.h>

#include <cstdint>

namespace cheyuan {

void KeepLargeReplyMemory() {
    // Blocks up to 32 MiB (glibc's ceiling for this threshold) come from the heap, and the
    // heap is trimmed only past 256 MiB of free space at its top.
    mallopt(M_MMAP_THRESHOLD, 32 << 20);
    mallopt(M_TRIM_THRESHOLD, 256 << 20);
}

namespace {
constexpr std::size_t kHugePage = std::size_t{2} << 20;
// Below this, at most a page or two would be huge: not worth a system call.
constexpr std::size_t kAdviseFrom = std::size_t{4} << 20;
}  // namespace

std::size_t RoomForHugePages(std::size_t bytes) {
    return bytes >= kAdviseFrom && bytes <= SIZE_MAX - kHugePage ? bytes + kHugePage : bytes;
}

std::size_t AdviseHugePages(void* data, std::size_t bytes) {
#ifdef MADV_HUGEPAGE
    const auto begin = reinterpret_cast<std::uintptr_t>(data);
    if (!data || bytes < kAdviseFrom || begin > UINTPTR_MAX - bytes) return 0;
    constexpr std::uintptr_t kMask = ~std::uintptr_t{kHugePage - 1};
    const std::uintptr_t first = (begin + kHugePage - 1) & kMask;
    const std::uintptr_t last = (begin + bytes) & kMask;
    if (last <= first) return 0;
    // A refusal (no transparent huge pages in this kernel) leaves the usual pages.
    (void)madvise(reinterpret_cast<void*>(first), last - first, MADV_HUGEPAGE);
    return last - first;
#else
    (void)data;
    (void)bytes;
    return 0;
#endif
}

}  // namespace cheyuan
