// libFuzzer target: any reply body must end in a result or a Failure, never a crash.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "failure/failure.h"
#include "service/operation.h"
#include "service/soap_reader.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view body(reinterpret_cast<const char*>(data), size);
    // The first byte picks the operation, so both result kinds are reached.
    const auto& ops = cheyuan::QuorOperations();
    const auto& op = ops[size ? data[0] % ops.size() : 0];
    try {
        cheyuan::ReadReply(op, body);
    } catch (const cheyuan::Failure&) {
    }
    return 0;
}
