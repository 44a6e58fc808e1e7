/*
 * Turns a SOAP 1.1 request body into a SoapRequest, and writes response and fault envelopes.
 * ParseRequest first checks the size and runs CheckRequestShape. It then parses with libxml2
 * through ParseXml, which refuses DTDs, and walks Envelope, Header and Body. Finally it matches
 * the first Body element against the Operations table and binds that element's children to the
 * declared parameters. Each failure is thrown as a SoapFault whose code is Client, Server,
 * VersionMismatch or MustUnderstand. FaultResponse turns a fault into an envelope, while
 * IntResponse and StringResponse wrap a result through ReturnResponse.
 */
#include "soap.h"

#include <algorithm>
#include <cstring>
#include <memory>

#include <libxml/parser.h>
#include <libxml/tree.h>

#include "request_shape.h"
#include "text_codec.h"

namespace cheyuan::demo {
namespace {

using DocPtr = std::unique_ptr<xmlDoc, decltype(&xmlFreeDoc)>;
using ParserPtr = std::unique_ptr<xmlParserCtxt, decltype(&xmlFreeParserCtxt)>;

// Declares the four prefixes the responses use, including xsi for the xsi:type on each return
// element.
constexpr const char* kEnvelopeOpen =
    "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n"
    "<SOAP-ENV:Envelope xmlns:SOAP-ENV=\"http://schemas.xmlsoap.org/soap/envelope/\" "
    "xmlns:xsd=\"http://www.w3.org/2001/XMLSchema\" "
    "xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\" "
    "xmlns:SOAP-ENC=\"http://schemas.xmlsoap.org/soap/encoding/\">";
constexpr const char* kEnvelopeClose = "</SOAP-ENV:Envelope>";

// A DTD is refused as soon as the parser meets it, before any declaration in it is read.
void RefuseInternalSubset(void* context, const xmlChar*, const xmlChar*, const xmlChar*) {
    auto* parser = static_cast<xmlParserCtxtPtr>(context);
    parser->_private = parser;  // marks "a DTD was seen"
    // Stopping here leaves the document incomplete. ParseXml tests the mark before the
    // well-formedness result, so the fault names the DTD rather than malformed XML.
    xmlStopParser(parser);
}

bool Named(const xmlNode* node, const char* local_name) {
    // Compares only the local name. Callers check the namespace separately with NamespaceOf.
    return node->type == XML_ELEMENT_NODE && std::strcmp(reinterpret_cast<const char*>(node->name), local_name) == 0;
}

std::string NamespaceOf(const xmlNode* node) {
    // Gives an empty string for an element without a namespace.
    return node->ns && node->ns->href ? reinterpret_cast<const char*>(node->ns->href) : "";
}

const xmlNode* FirstElement(const xmlNode* node) {
    // Skips text, comment and other non-element nodes. Called again on node->next, it walks only
    // element siblings.
    for (; node; node = node->next) {
        if (node->type == XML_ELEMENT_NODE) return node;
    }
    return nullptr;
}

std::string Name(const xmlNode* node) { return reinterpret_cast<const char*>(node->name); }

bool IsTrue(const xmlChar* value) {
    // "1" and "true" are the true forms of xsd:boolean. A missing attribute, passed as null,
    // counts as false.
    return value && (std::strcmp(reinterpret_cast<const char*>(value), "1") == 0 ||
                     std::strcmp(reinterpret_cast<const char*>(value), "true") == 0);
}

std::string TrimRight(std::string text) {
    while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
    return text;
}

DocPtr ParseXml(std::string_view body) {
    ParserPtr parser(xmlNewParserCtxt(), xmlFreeParserCtxt);
    if (!parser) throw SoapFault("Server", "XML 解析器无法创建 (out of memory)");
    parser->sax->internalSubset = RefuseInternalSubset;
    parser->_private = nullptr;
    // No network, no entity substitution, no DTD loading; errors are reported by us.
    const int options = XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING | XML_PARSE_NOBLANKS;
    DocPtr doc(xmlCtxtReadMemory(parser.get(), body.data(), static_cast<int>(body.size()), "request.xml",
                                 nullptr, options),
               xmlFreeDoc);
    // Both the stop mark and a recorded internal subset count as a DTD. This runs before the
    // well-formedness check because a stopped parse is also not well-formed.
    if (parser->_private != nullptr || (doc && doc->intSubset)) {
        throw SoapFault("Client", "请求中不允许出现 DTD（文档类型声明） / DTD not allowed in a request");
    }
    if (!doc || !parser->wellFormed) {
        const xmlError* error = xmlCtxtGetLastError(parser.get());
        // Without an error record, the fault says "unknown error" with a line of 0.
        std::string reason = error && error->message ? TrimRight(error->message) : "unknown error";
        int line = error ? error->line : 0;
        throw SoapFault("Client", "请求不是格式正确的 XML / malformed XML: " + reason + " (line " +
                                      std::to_string(line) + ")");
    }
    return doc;
}

std::string ElementText(const xmlNode* element, const std::string& param) {
    std::string text;
    for (const xmlNode* child = element->children; child; child = child->next) {
        // Text and CDATA pieces are joined in order, and comments and processing instructions are
        // skipped. So "1<!--x-->2" reads as "12".
        if (child->type == XML_TEXT_NODE || child->type == XML_CDATA_SECTION_NODE) {
            if (child->content) text += reinterpret_cast<const char*>(child->content);
        } else if (child->type == XML_ELEMENT_NODE) {
            throw SoapFault("Client", "参数 " + param + " 必须是简单值 / parameter " + param +
                                          " must be a simple value");
        } else if (child->type == XML_ENTITY_REF_NODE) {
            throw SoapFault("Client", "参数 " + param + " 中不允许实体引用 / entity references not allowed");
        }
    }
    return text;
}

}  // namespace

const std::vector<OperationDef>& Operations() {
    // Built once on first call and kept for the program's lifetime, so SoapRequest::operation may
    // point into it. The order of each params list is the order in which ParseRequest fills
    // request.ints and request.strings, whatever order the request uses.
    static const std::vector<OperationDef> operations = {
        {OperationId::GetCount, "ws_quor_GetCount", {{"iKindBH", ParamType::Int}}, true},
        {OperationId::GetList, "ws_quor_GetList",
         {{"iKindBH", ParamType::Int}, {"iBegin", ParamType::Int}, {"iEnd", ParamType::Int}}, false},
        {OperationId::GetDrugList, "ws_quor_GetDrugList", {{"iBegin", ParamType::Int}, {"iEnd", ParamType::Int}}, false},
        {OperationId::GetDetail, "ws_quor_GetDetail", {{"iKindBH", ParamType::Int}, {"strKBBM", ParamType::String}},
         false},
        {OperationId::GetGroup, "ws_quor_GetGroup", {{"iGroupBH", ParamType::Int}, {"strKBBM", ParamType::String}},
         false},
        {OperationId::GetTreatDiseases, "ws_quor_GetTreatDiseases", {{"strKBBM", ParamType::String}}, false},
        {OperationId::GetDrugPicture, "ws_quor_GetDrugPicture", {{"strKBBM", ParamType::String}}, false},
    };
    return operations;
}

bool ParseXsdInt(std::string_view text, std::int32_t& value) {
    // Accepts the xsd:int lexical form: optional XML whitespace around, an optional sign, then one
    // or more decimal digits. Leading zeros are fine, so " +007 " gives 7.
    auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
    while (!text.empty() && blank(text.front())) text.remove_prefix(1);
    while (!text.empty() && blank(text.back())) text.remove_suffix(1);
    bool negative = false;
    if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
        negative = text.front() == '-';
        text.remove_prefix(1);
    }
    // Blank text or a lone sign is refused.
    if (text.empty()) return false;
    std::int64_t magnitude = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return false;
        magnitude = magnitude * 10 + (c - '0');
        // The magnitude may reach 2147483648 so that -2147483648 passes. The same digits without a
        // minus are refused just below.
        if (magnitude > 2147483648LL) return false;  // also stops overflow on long inputs
    }
    std::int64_t signed_value = negative ? -magnitude : magnitude;
    if (signed_value > 2147483647LL) return false;
    value = static_cast<std::int32_t>(signed_value);
    return true;
}

SoapRequest ParseRequest(std::string_view body) {
    // The checks run from cheapest to dearest: size, then the shape scan, then the full parse.
    // libxml2 therefore sees only input within those limits.
    if (body.size() > kMaxRequestBytes) {
        throw SoapFault("Client", "请求过大 / request body exceeds " + std::to_string(kMaxRequestBytes) + " bytes");
    }
    CheckRequestShape(body);
    DocPtr doc = ParseXml(body);
    const xmlNode* envelope = xmlDocGetRootElement(doc.get());
    if (!envelope || !Named(envelope, "Envelope")) {
        throw SoapFault("Client", "文档元素必须是 SOAP Envelope / document element must be a SOAP Envelope");
    }
    // The envelope's namespace decides the SOAP version, so a wrong one gets VersionMismatch
    // rather than Client.
    if (NamespaceOf(envelope) != kEnvelopeNamespace) {
        throw SoapFault("VersionMismatch", "只支持 SOAP 1.1 信封 / only the SOAP 1.1 envelope namespace is supported, got \"" +
                                               NamespaceOf(envelope) + "\"");
    }
    const xmlNode* body_element = nullptr;
    for (const xmlNode* child = FirstElement(envelope->children); child; child = FirstElement(child->next)) {
        if (Named(child, "Header") && NamespaceOf(child) == kEnvelopeNamespace) {
            for (const xmlNode* entry = FirstElement(child->children); entry; entry = FirstElement(entry->next)) {
                // Only a mustUnderstand attribute in the envelope namespace counts. Header entries
                // without one are ignored, as are envelope children other than Header and Body.
                xmlChar* must = xmlGetNsProp(entry, BAD_CAST "mustUnderstand", BAD_CAST kEnvelopeNamespace);
                bool required = IsTrue(must);
                xmlFree(must);
                if (required) {
                    throw SoapFault("MustUnderstand", "不理解 SOAP 头 " + Name(entry) + " / header " + Name(entry) +
                                                          " with mustUnderstand was not understood");
                }
            }
        } else if (Named(child, "Body") && NamespaceOf(child) == kEnvelopeNamespace) {
            // A second Body is refused, whereas several Header elements are each checked.
            if (body_element) throw SoapFault("Client", "SOAP Envelope 中有两个 Body / two Body elements");
            body_element = child;
        }
    }
    if (!body_element) throw SoapFault("Client", "SOAP Envelope 中没有 Body / no Body element");
    // The first element inside Body is the call. Any further elements there are not read.
    const xmlNode* call = FirstElement(body_element->children);
    if (!call) throw SoapFault("Client", "SOAP Body 中没有操作元素 / no operation element in the Body");

    const std::string op_name = Name(call);
    auto& ops = Operations();
    auto op = std::find_if(ops.begin(), ops.end(), [&](const OperationDef& o) { return op_name == o.name; });
    if (op == ops.end()) {
        // The name is echoed through Utf8Prefix with 64, so a long name does not fill the fault.
        throw SoapFault("Client", "未知的操作 / unknown operation: " + Utf8Prefix(op_name, 64));
    }
    // The name is matched before the namespace, so an unknown name is reported as unknown whatever
    // its namespace.
    if (NamespaceOf(call) != kContractNamespace) {
        throw SoapFault("Client", "操作 " + op_name + " 的命名空间应为 / operation namespace must be " +
                                      std::string(kContractNamespace));
    }

    // found maps each declared parameter to its element by local name. Arguments may come in any
    // order, but each only once.
    std::vector<const xmlNode*> found(op->params.size(), nullptr);
    for (const xmlNode* arg = FirstElement(call->children); arg; arg = FirstElement(arg->next)) {
        const std::string arg_name = Name(arg);
        auto param = std::find_if(op->params.begin(), op->params.end(),
                                 [&](const ParamDef& p) { return arg_name == p.name; });
        if (param == op->params.end()) {
            throw SoapFault("Client", "操作 " + op_name + " 没有参数 / unknown parameter: " + Utf8Prefix(arg_name, 64));
        }
        std::size_t index = static_cast<std::size_t>(param - op->params.begin());
        if (found[index]) throw SoapFault("Client", "参数重复 / parameter given twice: " + arg_name);
        found[index] = arg;
    }

    SoapRequest request;
    // Points into the static table from Operations, so it stays valid after the document is freed.
    request.operation = &*op;
    for (std::size_t i = 0; i < op->params.size(); ++i) {
        const ParamDef& param = op->params[i];
        if (!found[i]) {
            throw SoapFault("Client", "缺少参数 / missing parameter: " + std::string(param.name));
        }
        // The SOAP-encoding href form, which points at a value elsewhere, is refused; only inline
        // values are read.
        if (xmlHasProp(found[i], BAD_CAST "href")) {
            throw SoapFault("Client", "参数 " + std::string(param.name) + " 不支持 href 引用 / href references are not supported");
        }
        std::string text = ElementText(found[i], param.name);
        if (param.type == ParamType::Int) {
            std::int32_t value = 0;
            if (!ParseXsdInt(text, value)) {
                throw SoapFault("Client", "参数 " + std::string(param.name) + " 必须是 xsd:int / parameter " +
                                              param.name + " is not a valid xsd:int: \"" + Utf8Prefix(text, 40) + "\"");
            }
            request.ints.push_back(value);
        } else {
            // String values are kept exactly as written, whitespace included. Only ints are
            // trimmed, by ParseXsdInt.
            request.strings.push_back(std::move(text));
        }
    }
    return request;
}

namespace {

// One response envelope around the operation's return element; value must need no escaping.
std::string ReturnResponse(const OperationDef& operation, std::string_view xsd_type, std::string_view value) {
    const std::string_view name = operation.name;
    std::string out;
    out.reserve(value.size() + 600);
    out += kEnvelopeOpen;
    out += "<SOAP-ENV:Body SOAP-ENV:encodingStyle=\"http://schemas.xmlsoap.org/soap/encoding/\">";
    // The response element is the operation name plus "Response". Its NS1 prefix is bound to
    // kContractNamespace on that same element.
    out += "<NS1:";
    out += name;
    out += "Response xmlns:NS1=\"";
    out += kContractNamespace;
    out += "\"><return xsi:type=\"";
    out += xsd_type;
    out += "\">";
    out += value;
    out += "</return></NS1:";
    out += name;
    out += "Response></SOAP-ENV:Body>";
    out += kEnvelopeClose;
    return out;
}

}  // namespace

std::string StringResponse(const OperationDef& operation, std::string_view base64) {
    return ReturnResponse(operation, "xsd:string", base64);  // the Base64 alphabet needs no escaping
}

std::string IntResponse(const OperationDef& operation, std::int32_t value) {
    // Decimal digits and a minus sign need no escaping either.
    return ReturnResponse(operation, "xsd:int", std::to_string(value));
}

// The message may quote the request (a name, a namespace, the SOAPAction) in bytes that
// are not UTF-8; the reply must stay well-formed all the same.
std::string FaultResponse(const SoapFault& fault) {
    std::string out = kEnvelopeOpen;
    out += "<SOAP-ENV:Body><SOAP-ENV:Fault>";
    // The code follows the SOAP-ENV prefix, so "Client" becomes SOAP-ENV:Client.
    out += "<faultcode>SOAP-ENV:" + fault.code() + "</faultcode>";
    // The order matters: the bytes are made valid UTF-8 first and escaped second.
    out += "<faultstring>" + XmlEscape(ValidUtf8(fault.what())) + "</faultstring>";
    out += "</SOAP-ENV:Fault></SOAP-ENV:Body>";
    out += kEnvelopeClose;
    return out;
}

}  // namespace cheyuan::demo
