// The demo service's request reader and handler: any request body and SOAPAction get a
// response or a SOAP fault that is well-formed XML in valid UTF-8, with the status that
// matches it.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include <libxml/parser.h>
#include <libxml/tree.h>

#include "demo_service.h"
#include "fuzz/fuzz_check.h"
#include "knowledge_base.h"

namespace {

cheyuan::demo::KnowledgeBase& Base() {
    static std::unique_ptr<cheyuan::demo::KnowledgeBase> kb = cheyuan::demo::KnowledgeBase::Load(CHEYUAN_DEMO_DATA_DIR);
    return *kb;
}

// Whether the reply parses strictly, and whether its body holds a Fault element.
bool WellFormed(const std::string& reply, bool& fault) {
    xmlDocPtr doc = xmlReadMemory(reply.data(), int(reply.size()), "reply.xml", nullptr,
                                  XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING);
    if (!doc) return false;
    fault = false;
    xmlNodePtr envelope = xmlDocGetRootElement(doc);
    for (xmlNodePtr body = envelope ? envelope->children : nullptr; body; body = body->next) {
        if (body->type != XML_ELEMENT_NODE) continue;
        for (xmlNodePtr child = body->children; child; child = child->next)
            if (child->type == XML_ELEMENT_NODE && xmlStrcmp(child->name, BAD_CAST "Fault") == 0) fault = true;
    }
    xmlFreeDoc(doc);
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    // Byte 0 is the SOAPAction's length (the bytes that follow it); the rest is the body.
    const std::size_t actionLength = std::min<std::size_t>(data[0], size - 1);
    const std::string action(reinterpret_cast<const char*>(data) + 1, actionLength);
    const std::string body(reinterpret_cast<const char*>(data) + 1 + actionLength, size - 1 - actionLength);

    const cheyuan::demo::SoapExchange exchange = cheyuan::demo::HandleSoapPost(Base(), body, action);
    FUZZ_CHECK(cheyuan::fuzz::IsXmlUtf8(exchange.body), "not UTF-8: " + cheyuan::fuzz::Escaped(exchange.body));
    bool fault = false;
    FUZZ_CHECK(WellFormed(exchange.body, fault), "not well-formed: " + cheyuan::fuzz::Escaped(exchange.body));
    FUZZ_CHECK(exchange.status == (fault ? 500 : 200),
               std::to_string(exchange.status) + ": " + cheyuan::fuzz::Escaped(exchange.body));
    return 0;
}
