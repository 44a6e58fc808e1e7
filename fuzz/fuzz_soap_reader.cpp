// The reply reader: any reply body ends in a result of the operation's kind or a Failure,
// never a crash; a string result is well-formed UTF-8. A reply the reader owns (read in
// place) ends exactly as the same reply lent to it.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <variant>

#include "failure/failure.h"
#include "fuzz/fuzz_check.h"
#include "service/operation.h"
#include "service/soap_reader.h"

namespace {

// The outcome as text: the value, or the failure's message. owned: the reader gets a
// copy of its own to read in place.
std::string Outcome(const cheyuan::OperationInfo& op, std::string_view body, bool owned) {
    try {
        const cheyuan::ReplyValue value =
            owned ? cheyuan::ReadReply(op, std::string(body), false) : cheyuan::ReadReply(op, body);
        if (op.result == cheyuan::ResultKind::Int32) {
            FUZZ_CHECK(std::holds_alternative<std::int32_t>(value), op.name);
            return "int " + std::to_string(std::get<std::int32_t>(value));
        }
        FUZZ_CHECK(std::holds_alternative<std::string>(value), op.name);
        const std::string& text = std::get<std::string>(value);
        FUZZ_CHECK(cheyuan::fuzz::IsXmlUtf8(text), cheyuan::fuzz::Escaped(text));
        return "string " + text;
    } catch (const cheyuan::RemoteFault& f) {
        return "fault " + f.message();
    } catch (const cheyuan::Failure& f) {
        // A refused reply is a normal outcome.
        return "failure " + f.message();
    }
}

// Long texts are kept apart from short ones, and are read in place in an owned reply;
// inputs stay short, so the first DEL byte stands for 64 KiB of Base64 lines in CR LF.
std::string Expanded(std::string_view body) {
    const std::size_t at = body.find('\x7F');
    std::string out(body.substr(0, at));
    const std::string alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    for (std::size_t i = 0; i < 65536; ++i) {
        if (i > 0 && i % 76 == 0) out += "\r\n";
        out += alphabet[i % alphabet.size()];
    }
    out.append(body.substr(at + 1));
    return out;
}

// libxml2 reads an owned reply a window at a time and a lent one at once: a reply in another
// encoding is converted in pieces or whole, and a bad byte for that encoding may be met
// before or after another fault. Only replies it reads as UTF-8 must end the same both ways.
bool ReadAsUtf8(std::string_view body) {
    if (!body.empty() && (body[0] == '\0' || static_cast<unsigned char>(body[0]) >= 0xFE)) return false;
    const std::size_t declarationEnd = body.rfind("?>", body.find('>'));
    const std::string_view declaration = body.substr(0, declarationEnd == std::string_view::npos ? 0 : declarationEnd);
    const std::size_t at = declaration.find("encoding");
    if (at == std::string_view::npos) return true;
    std::string value;
    for (char c : declaration.substr(at + 8)) {
        if (c == '"' || c == '\'' || c == '=' || c == ' ') {
            if (!value.empty()) break;
            continue;
        }
        value += static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    }
    return value == "utf-8" || value == "utf8";
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    // The first byte picks the operation, so both result kinds are reached; the rest is the body.
    const auto& ops = cheyuan::QuorOperations();
    const cheyuan::OperationInfo& op = ops[data[0] % ops.size()];
    const std::string_view body(reinterpret_cast<const char*>(data) + 1, size - 1);
    const std::string lent = Outcome(op, body, false);
    if (!ReadAsUtf8(body)) return 0;
    FUZZ_CHECK(Outcome(op, body, true) == lent, cheyuan::fuzz::Escaped(body));
    if (body.find('\x7F') != std::string_view::npos) {
        const std::string expanded = Expanded(body);
        FUZZ_CHECK(Outcome(op, expanded, true) == Outcome(op, expanded, false), cheyuan::fuzz::Escaped(body));
    }
    return 0;
}
