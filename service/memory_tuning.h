#pragma once
#include <cstddef>

namespace cheyuan {

// Keeps freed memory of large replies with the process instead of handing it back to the
// system after every call: touching fresh pages costs more than decoding a 14 MB reply,
// and every command makes a new call. Call once at start, before any call is made.
void KeepLargeReplyMemory();

// Asks the kernel to back a large buffer that is about to be filled with huge pages: the
// first touch of each 4 KiB page of fresh memory costs more than writing the page. Only
// the whole 2 MiB pages inside [data, data + bytes) are advised, and only for buffers of a
// few MiB and up; where the kernel has no transparent huge pages nothing changes. Returns
// how many bytes the advice covered (0: none was given).
std::size_t AdviseHugePages(void* data, std::size_t bytes);

// The room to reserve for a buffer of `bytes` that will be advised: for a large one, one
// huge page more, so that its last part lies in a whole huge page too instead of up to
// 2 MiB touched 4 KiB at a time. The extra room costs address space, and at most that one
// huge page of memory.
std::size_t RoomForHugePages(std::size_t bytes);

}  // namespace cheyuan
