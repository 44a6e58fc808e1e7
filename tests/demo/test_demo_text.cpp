// The demo service's reply texts: invalid UTF-8 in a fault message never reaches a reply.
#include <gtest/gtest.h>
#include <libxml/parser.h>
#include <libxml/tree.h>

#include <memory>
#include <string>

#include "soap.h"
#include "text_codec.h"

namespace cheyuan::demo {
namespace {

// Each rejected part of the input becomes this three-byte sequence.
const std::string R = "\xEF\xBF\xBD";  // U+FFFD

struct Utf8Case {
    const char* name;
    std::string input;
    std::string expected;
};

// Well-formed sequences are kept and ill-formed parts are replaced, as the rows show. A sequence
// cut short, at the end or before ASCII, becomes one replacement. Overlong, surrogate and
// over-range forms become one replacement per byte. The noncharacters U+FFFE and U+FFFF become one
// each.
TEST(ValidUtf8, KeepsValidTextAndReplacesEachIllFormedPart) {
    const Utf8Case cases[] = {
        {"ascii", "SOAPAction \"x\"", "SOAPAction \"x\""},
        {"cjk", "\xE6\x9C\x8D\xE5\x8A\xA1", "\xE6\x9C\x8D\xE5\x8A\xA1"},
        {"four bytes", "\xF0\x9F\x98\x80", "\xF0\x9F\x98\x80"},
        {"highest code point", "\xF4\x8F\xBF\xBF", "\xF4\x8F\xBF\xBF"},
        {"replacement char kept", R, R},
        {"lone continuation", "a\x80z", "a" + R + "z"},
        {"invalid lead bytes", "\xFF\xFE", R + R},
        {"cut at the end", "ab\xE4\xB8", "ab" + R},
        {"cut before ascii", "\xE4\xB8<", R + "<"},
        {"overlong two bytes", "\xC0\xAF", R + R},
        {"overlong three bytes", "\xE0\x80\xAF", R + R + R},
        {"surrogate", "\xED\xA0\x80", R + R + R},
        {"above U+10FFFF", "\xF4\x90\x80\x80", R + R + R + R},
        {"noncharacter FFFE", "\xEF\xBF\xBE", R},
        {"noncharacter FFFF", "x\xEF\xBF\xBFy", "x" + R + "y"},
        {"empty", "", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(ValidUtf8(c.input), c.expected) << c.name;
}

// A depth-first search through siblings and their descendants that returns the first element with
// the given name.
const xmlNode* FindElement(const xmlNode* node, const char* name) {
    for (; node; node = node->next) {
        if (node->type != XML_ELEMENT_NODE) continue;
        if (xmlStrcmp(node->name, BAD_CAST name) == 0) return node;
        if (const xmlNode* inner = FindElement(node->children, name)) return inner;
    }
    return nullptr;
}

// The fault string as a strict XML parser reads it back, or why it could not.
std::string FaultStringOf(const std::string& reply) {
    // XML_PARSE_NONET forbids network fetches, and the NOERROR and NOWARNING flags keep libxml2
    // from printing. The unique_ptr frees the document on every return path.
    std::unique_ptr<xmlDoc, decltype(&xmlFreeDoc)> doc(
        xmlReadMemory(reply.data(), int(reply.size()), "fault.xml", nullptr,
                      XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING),
        xmlFreeDoc);
    if (!doc) return "<not well-formed>";
    const xmlNode* faultString = FindElement(xmlDocGetRootElement(doc.get()), "faultstring");
    if (!faultString) return "<no faultstring>";
    // xmlNodeGetContent allocates the joined text of the element, which is why it is released with
    // xmlFree.
    xmlChar* text = xmlNodeGetContent(faultString);
    std::string out = reinterpret_cast<const char*>(text);
    xmlFree(text);
    return out;
}

// The message is built into a full fault reply and parsed back. Markup characters survive as text,
// invalid bytes and noncharacters come back as replacements, and C0 control characters are
// dropped.
TEST(FaultResponse, IsWellFormedWhateverBytesTheMessageQuotes) {
    const Utf8Case cases[] = {
        {"plain", "bad <request> & more", "bad <request> & more"},
        {"invalid UTF-8 quoted", "SOAPAction \"\xFF\xC3(\" does not match", "SOAPAction \"" + R + R + "(\" does not match"},
        {"noncharacter quoted", "got \"\xEF\xBF\xBF\"", "got \"" + R + "\""},
        {"control characters dropped", "a\x01\x1F" "b", "ab"},
    };
    for (const auto& c : cases) EXPECT_EQ(FaultStringOf(FaultResponse(SoapFault("Client", c.input))), c.expected) << c.name;
}

}  // namespace
}  // namespace cheyuan::demo
