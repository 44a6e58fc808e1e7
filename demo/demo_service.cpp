/*
 * Turns SOAP POSTs into replies from the knowledge base and installs them on a cpp-httplib server.
 * InstallRoutes registers a POST handler that passes the body and the SOAPAction header to
 * HandleSoapPost. HandleSoapPost parses the request, checks the action against the operation named
 * in the body, and calls Answer. Answer switches on the operation id and wraps the knowledge
 * base's result as a response: text is converted from UTF-8 to CP936 and Base64-encoded, while
 * picture bytes are Base64-encoded as they are. Every failure becomes a SOAP fault with status
 * 500, including a body larger than the server's payload limit.
 */
#include "demo_service.h"

#include <algorithm>
#include <httplib.h>

#include "text_codec.h"
#include "wsdl.h"

namespace cheyuan::demo {
namespace {

constexpr const char* kXmlContentType = "text/xml; charset=utf-8";

// The code as echoed in a notice: short, so a huge argument cannot inflate the reply.
std::string EchoCode(const std::string& code) { return Utf8Prefix(code, 32); }

// Text goes out as CP936 bytes, Base64-encoded inside a string response, so a client has to decode
// the Base64 and then the code page to get the text back.
std::string TextReply(const OperationDef& op, const std::string& utf8) {
    return StringResponse(op, Base64Encode(Utf8ToCp936(utf8)));
}

// The notice for a code the data does not hold; what names the kind of thing looked for.
std::string NotFoundNotice(const std::string& code, const char* what) {
    return "0|没有找到编码为 " + EchoCode(code) + " 的" + what + "（演示数据）";
}

// The Host value is used in the description only if it is non-empty, under 256 characters, and
// made of letters, digits, dots, hyphens, colons and brackets. For example "[::1]:8080" passes,
// while a value with a space or a slash falls back.
bool HostHeaderUsable(const std::string& host) {
    return !host.empty() && host.size() < 256 && std::all_of(host.begin(), host.end(), [](char c) {
        return std::isalnum(static_cast<unsigned char>(c)) || c == '.' || c == '-' || c == ':' || c == '[' || c == ']';
    });
}

// Strips one pair of surrounding double quotes, so a quoted and an unquoted SOAPAction compare
// alike. A value shorter than two characters, or with a quote on one side only, is returned
// unchanged.
std::string Unquote(std::string value) {
    if (value.size() >= 2 && value.front() == '"' && value.back() == '"') value = value.substr(1, value.size() - 2);
    return value;
}

}  // namespace

// The ints and strings are indexed without bounds checks, so ParseRequest must have filled as many
// values as each operation reads.
std::string Answer(KnowledgeBase& kb, const SoapRequest& request) {
    const OperationDef& op = *request.operation;
    const auto& ints = request.ints;
    const auto& strings = request.strings;
    switch (op.id) {
    case OperationId::GetCount:
        return IntResponse(op, kb.Count(ints[0]));
    case OperationId::GetList:
        return TextReply(op, kb.ListPayload(ints[0], ints[1], ints[2]));
    case OperationId::GetDrugList:
        // A drug list is a plain list with the kind fixed to kWesternDrugKind, so both operations
        // share one payload format.
        return TextReply(op, kb.ListPayload(kWesternDrugKind, ints[0], ints[1]));
    case OperationId::GetDetail: {
        auto detail = kb.Detail(ints[0], strings[0]);
        return TextReply(op, detail ? *detail : NotFoundNotice(strings[0], "项目"));
    }
    case OperationId::GetGroup: {
        // Only group 1 or 2 reaches the knowledge base; any other number becomes a Client fault
        // that names the value sent.
        if (ints[0] != 1 && ints[0] != 2) {
            throw SoapFault("Client", "iGroupBH 必须为 1（配伍）或 2（相互作用） / iGroupBH must be 1 or 2, got " +
                                          std::to_string(ints[0]));
        }
        auto groups = kb.Relation(ints[0], strings[0]);
        return TextReply(op, groups ? *groups : NotFoundNotice(strings[0], "西药"));
    }
    case OperationId::GetTreatDiseases: {
        auto diseases = kb.TreatedDiseases(strings[0]);
        return TextReply(op, diseases ? *diseases : NotFoundNotice(strings[0], "西药"));
    }
    case OperationId::GetDrugPicture: {
        auto jpeg = kb.Picture(strings[0]);
        if (!jpeg) return TextReply(op, NotFoundNotice(strings[0], "药品图片"));
        // A found picture skips the code-page conversion and is Base64-encoded as raw JPEG bytes.
        // A missing picture comes back as a text notice instead.
        return StringResponse(op, Base64Encode(*jpeg));
    }
    }
    // Reached only for an operation id that has no case above.
    throw SoapFault("Server", std::string("操作未实现 / operation not implemented: ") + op.name);
}

SoapExchange HandleSoapPost(KnowledgeBase& kb, const std::string& body, const std::string& soap_action) {
    try {
        SoapRequest request = ParseRequest(body);
        // Loose check: a client may leave the action out, but must not name another operation.
        std::string action = Unquote(soap_action);
        // The expected action is the contract namespace, then '#', then the operation name taken
        // from the parsed body.
        std::string expected = std::string(kContractNamespace) + "#" + request.operation->name;
        if (!action.empty() && action != expected) {
            throw SoapFault("Client", "SOAPAction 与操作不符 / SOAPAction \"" + Utf8Prefix(action, 120) +
                                          "\" does not match operation " + request.operation->name);
        }
        return {200, Answer(kb, request)};
    } catch (const SoapFault& fault) {
        // Both kinds of failure answer 500 with a fault body; any other exception becomes a Server
        // fault that carries its message.
        return {500, FaultResponse(fault)};
    } catch (const std::exception& e) {
        return {500, FaultResponse(SoapFault("Server", std::string("服务内部错误 / internal error: ") + e.what()))};
    }
}

void InstallRoutes(httplib::Server& server, KnowledgeBase& kb, std::string fallback_host) {
    // The server refuses bodies over kMaxRequestBytes before the POST handler runs; the error
    // handler below rewrites that refusal as a SOAP fault.
    server.set_payload_max_length(kMaxRequestBytes);

    // The handler holds kb by reference, so the knowledge base must outlive the server.
    server.Post(kSoapPath, [&kb](const httplib::Request& req, httplib::Response& res) {
        SoapExchange exchange = HandleSoapPost(kb, req.body, req.get_header_value("SOAPAction"));
        res.status = exchange.status;
        res.set_content(std::move(exchange.body), kXmlContentType);
    });

    // Other methods on the SOAP path get 405 with an Allow header naming POST.
    auto not_allowed = [](const httplib::Request&, httplib::Response& res) {
        res.status = 405;
        res.set_header("Allow", "POST");
        res.set_content("405 Method Not Allowed: the SOAP endpoint takes POST requests\n", "text/plain; charset=utf-8");
    };
    server.Get(kSoapPath, not_allowed);
    server.Put(kSoapPath, not_allowed);
    server.Delete(kSoapPath, not_allowed);
    server.Patch(kSoapPath, not_allowed);

    server.Get(kWsdlPath, [fallback_host](const httplib::Request& req, httplib::Response& res) {
        std::string host = req.get_header_value("Host");
        // The description names the host the client used to reach the service; fallback_host is
        // used only when that header fails the check.
        res.set_content(ServiceDescription(HostHeaderUsable(host) ? host : fallback_host), kXmlContentType);
    });

    // The server refuses an oversized body before any handler runs; answer that in SOAP too.
    server.set_error_handler(httplib::Server::HandlerWithResponse([](const httplib::Request&, httplib::Response& res) {
        // Only a 413 whose body is still empty is rewritten; other errors are left to the server's
        // default handling. The status becomes 500 to match every other SOAP fault.
        if (res.status != 413 || !res.body.empty()) return httplib::Server::HandlerResponse::Unhandled;
        res.status = 500;
        res.set_content(FaultResponse(SoapFault("Client", "请求过大 / request body exceeds " +
                                                              std::to_string(kMaxRequestBytes) + " bytes")),
                        kXmlContentType);
        return httplib::Server::HandlerResponse::Handled;
    }));
}

}  // namespace cheyuan::demo
