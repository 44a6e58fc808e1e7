#pragma once

namespace cheyuan {

// Keeps freed memory of large replies with the process instead of handing it back to the
// system after every call: touching fresh pages costs more than decoding a 14 MB reply,
// and every command makes a new call. Call once at start, before any call is made.
void KeepLargeReplyMemory();

}  // namespace cheyuan
