// The reply reader: any reply body ends in a result of the operation's kind or a Failure,
// never a crash; a string result is well-formed UTF-8.
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <variant>

#include "failure/failure.h"
#include "fuzz/fuzz_check.h"
#include "service/operation.h"
#include "service/soap_reader.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    // The first byte picks the operation, so both result kinds are reached; the rest is the body.
    const auto& ops = cheyuan::QuorOperations();
    const cheyuan::OperationInfo& op = ops[data[0] % ops.size()];
    const std::string_view body(reinterpret_cast<const char*>(data) + 1, size - 1);
    try {
        const cheyuan::ReplyValue value = cheyuan::ReadReply(op, body);
        if (op.result == cheyuan::ResultKind::Int32) {
            FUZZ_CHECK(std::holds_alternative<std::int32_t>(value), op.name);
        } else {
            FUZZ_CHECK(std::holds_alternative<std::string>(value), op.name);
            const std::string& text = std::get<std::string>(value);
            FUZZ_CHECK(cheyuan::fuzz::IsXmlUtf8(text), cheyuan::fuzz::Escaped(text));
        }
    } catch (const cheyuan::Failure&) {
        // RemoteFault included: a refused reply is a normal outcome.
    }
    return 0;
}
