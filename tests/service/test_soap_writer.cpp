// The request writer, checked by parsing what it writes with libxml2 and walking the tree.
#include <gtest/gtest.h>
#include <libxml/parser.h>
#include <libxml/tree.h>

#include <cstdint>
#include <limits>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "service/operation.h"
#include "service/soap_writer.h"

namespace cheyuan {
namespace {

using DocPtr = std::unique_ptr<xmlDoc, decltype(&xmlFreeDoc)>;

// The namespace URIs the written request must bind, compared as strings with what libxml2 reports
// for each node.
const char* kEnv = "http://schemas.xmlsoap.org/soap/envelope/";
const char* kEnc = "http://schemas.xmlsoap.org/soap/encoding/";
const char* kXsd = "http://www.w3.org/2001/XMLSchema";
const char* kXsi = "http://www.w3.org/2001/XMLSchema-instance";
const char* kContract = "urn:QuorWebServiceIntf-IQuorWebService";

// libxml2 gives a null pointer for an absent prefix or URI; mapping it to "" lets absence compare
// equal to an empty string.
std::string S(const xmlChar* s) { return s ? reinterpret_cast<const char*>(s) : ""; }

DocPtr ParseRequest(const std::string& bytes) {
    // NOBLANKS drops whitespace-only text between elements and NONET forbids network fetches. No
    // encoding is passed, so the document's declaration or the UTF-8 default decides.
    DocPtr doc(xmlReadMemory(bytes.data(), static_cast<int>(bytes.size()), nullptr, nullptr,
                             XML_PARSE_NONET | XML_PARSE_NOBLANKS),
               &xmlFreeDoc);
    // EXPECT rather than ASSERT because this function returns a value; callers ASSERT on a null
    // document themselves.
    EXPECT_NE(doc, nullptr) << bytes;
    return doc;
}

// Keeps only element children, so text, comments and indentation cannot change the counts.
std::vector<xmlNode*> Elements(xmlNode* parent) {
    std::vector<xmlNode*> out;
    for (xmlNode* c = parent->children; c; c = c->next)
        if (c->type == XML_ELEMENT_NODE) out.push_back(c);
    return out;
}

using Pairs = std::vector<std::pair<std::string, std::string>>;

// Only declarations made on this node itself, in document order, so the order of the four envelope
// declarations is part of the check.
Pairs Declarations(xmlNode* node) {
    Pairs out;
    for (xmlNs* ns = node->nsDef; ns; ns = ns->next) out.emplace_back(S(ns->prefix), S(ns->href));
    return out;
}

// Attributes in order, as {namespace + " " + local name, value}.
Pairs Attributes(xmlNode* node) {
    Pairs out;
    for (xmlAttr* a = node->properties; a; a = a->next) {
        // xmlNodeGetContent allocates the attribute value, which is copied and then released with
        // xmlFree.
        xmlChar* value = xmlNodeGetContent(reinterpret_cast<xmlNode*>(a));
        out.emplace_back((a->ns ? S(a->ns->href) + " " : std::string()) + S(a->name), S(value));
        xmlFree(value);
    }
    return out;
}

std::string Prefix(xmlNode* node) { return node->ns ? S(node->ns->prefix) : ""; }
std::string Namespace(xmlNode* node) { return node->ns ? S(node->ns->href) : ""; }

// The operation element of a written request, after checking everything above it.
xmlNode* OperationElement(xmlDoc* doc) {
    // Each level must have exactly one element child. nullptr is returned when a level has none,
    // so callers can stop before dereferencing.
    xmlNode* env = xmlDocGetRootElement(doc);
    EXPECT_EQ(S(env->name), "Envelope");
    EXPECT_EQ(Prefix(env), "SOAP-ENV");
    EXPECT_EQ(Namespace(env), kEnv);
    EXPECT_EQ(Declarations(env),
              (Pairs{{"SOAP-ENV", kEnv}, {"xsd", kXsd}, {"xsi", kXsi}, {"SOAP-ENC", kEnc}}));
    EXPECT_TRUE(Attributes(env).empty());
    auto envChildren = Elements(env);
    EXPECT_EQ(envChildren.size(), 1u);
    if (envChildren.empty()) return nullptr;

    xmlNode* body = envChildren[0];
    EXPECT_EQ(S(body->name), "Body");
    EXPECT_EQ(Prefix(body), "SOAP-ENV");
    EXPECT_EQ(Namespace(body), kEnv);
    EXPECT_EQ(Declarations(body), Pairs{});
    // encodingStyle must be qualified by the envelope namespace, which Attributes renders as the
    // URI, a space and the local name.
    EXPECT_EQ(Attributes(body), (Pairs{{std::string(kEnv) + " encodingStyle", kEnc}}));
    auto bodyChildren = Elements(body);
    EXPECT_EQ(bodyChildren.size(), 1u);
    return bodyChildren.empty() ? nullptr : bodyChildren[0];
}

struct Param {
    std::string name, type, text;
};

// Parameters must be unqualified, declare no namespaces and carry only xsi:type, in the order
// params lists them.
void ExpectOperation(xmlNode* op, const std::string& name, const std::vector<Param>& params) {
    ASSERT_NE(op, nullptr);
    EXPECT_EQ(S(op->name), name);
    EXPECT_EQ(Prefix(op), "NS1");
    EXPECT_EQ(Namespace(op), kContract);
    EXPECT_EQ(Declarations(op), (Pairs{{"NS1", kContract}}));
    EXPECT_TRUE(Attributes(op).empty());
    auto children = Elements(op);
    // ASSERT ends the check on a wrong count before children is indexed by params.
    ASSERT_EQ(children.size(), params.size());
    for (std::size_t i = 0; i < params.size(); ++i) {
        xmlNode* p = children[i];
        SCOPED_TRACE("parameter " + params[i].name);
        EXPECT_EQ(S(p->name), params[i].name);
        EXPECT_EQ(p->ns, nullptr);
        EXPECT_EQ(p->nsDef, nullptr);
        EXPECT_EQ(Attributes(p), (Pairs{{std::string(kXsi) + " type", params[i].type}}));
        // xsi:type values are plain text to libxml2, so "xsd" is resolved from the parameter's
        // scope to confirm that "xsd:int" is bound to the schema namespace.
        xmlNs* typePrefix = xmlSearchNs(p->doc, p, reinterpret_cast<const xmlChar*>("xsd"));
        ASSERT_NE(typePrefix, nullptr);
        EXPECT_EQ(S(typePrefix->href), kXsd);
        // Returns the text with escapes resolved, so escaped characters come back as the original
        // string.
        xmlChar* text = xmlNodeGetContent(p);
        EXPECT_EQ(S(text), params[i].text);
        xmlFree(text);
    }
}

TEST(SoapWriter, GetListEnvelopeTree) {
    // Arguments are given in contract order: iKindBH, iBegin, iEnd.
    const std::string bytes = WriteRequest(*FindOperation("ws_quor_GetList"), {11, 1, 100});
    DocPtr doc = ParseRequest(bytes);
    ASSERT_NE(doc, nullptr);
    ExpectOperation(OperationElement(doc.get()), "ws_quor_GetList",
                    {{"iKindBH", "xsd:int", "11"}, {"iBegin", "xsd:int", "1"}, {"iEnd", "xsd:int", "100"}});
}

TEST(SoapWriter, DeclarationNamesNoEncodingAndNoByteOrderMark) {
    const std::string bytes =
        WriteRequest(*FindOperation("ws_quor_GetDetail"), {11, std::string("\xE4\xB8\xAD")});
    // rfind with position 0 checks that the bytes start with this exact declaration.
    EXPECT_EQ(bytes.rfind("<?xml version=\"1.0\"?>", 0), 0u) << bytes;
    const std::string decl = bytes.substr(0, bytes.find("?>"));
    EXPECT_EQ(decl.find("encoding"), std::string::npos) << decl;
    EXPECT_EQ(decl.find("standalone"), std::string::npos) << decl;
    // Non-ASCII text goes out as UTF-8 characters.
    EXPECT_NE(bytes.find(">\xE4\xB8\xAD</strKBBM>"), std::string::npos) << bytes;
    DocPtr doc = ParseRequest(bytes);
    ASSERT_NE(doc, nullptr);
    EXPECT_EQ(S(doc->version), "1.0");
    // With no encoding in the declaration, libxml2 leaves doc->encoding null.
    EXPECT_EQ(doc->encoding, nullptr);
}

// Every operation: its parameters in contract order, their types and value texts.
TEST(SoapWriter, EveryOperation) {
    const std::string gbkZhongwen = "\xD6\xD0\xCE\xC4";       // "中文" in the local code page
    const std::string utf8Zhongwen = "\xE4\xB8\xAD\xE6\x96\x87";
    struct Row {
        const char* op;
        std::vector<ArgValue> args;
        std::vector<Param> expected;
    };
    // Rows cover the int32 limits in full decimal, markup characters that must survive escaping,
    // code-page bytes that must come out as the UTF-8 bytes, and an empty string.
    const std::vector<Row> rows = {
        {"ws_quor_GetCount", {11}, {{"iKindBH", "xsd:int", "11"}}},
        {"ws_quor_GetList", {72, 0, -1}, {{"iKindBH", "xsd:int", "72"}, {"iBegin", "xsd:int", "0"}, {"iEnd", "xsd:int", "-1"}}},
        {"ws_quor_GetDrugList",
         {std::numeric_limits<std::int32_t>::min(), std::numeric_limits<std::int32_t>::max()},
         {{"iBegin", "xsd:int", "-2147483648"}, {"iEnd", "xsd:int", "2147483647"}}},
        {"ws_quor_GetDetail", {11, std::string("000002")}, {{"iKindBH", "xsd:int", "11"}, {"strKBBM", "xsd:string", "000002"}}},
        {"ws_quor_GetGroup", {2, std::string("a&b<c>\"d'")}, {{"iGroupBH", "xsd:int", "2"}, {"strKBBM", "xsd:string", "a&b<c>\"d'"}}},
        {"ws_quor_GetTreatDiseases", {std::string("000002")}, {{"strKBBM", "xsd:string", "000002"}}},
        {"ws_quor_GetDrugPicture", {gbkZhongwen}, {{"strKBBM", "xsd:string", utf8Zhongwen}}},
        {"ws_quor_GetDetail", {-7, std::string()}, {{"iKindBH", "xsd:int", "-7"}, {"strKBBM", "xsd:string", ""}}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.op);
        const std::string bytes = WriteRequest(*FindOperation(row.op), row.args);
        // Attaches the written bytes to every failure reported for this row.
        SCOPED_TRACE(bytes);
        DocPtr doc = ParseRequest(bytes);
        ASSERT_NE(doc, nullptr);
        ExpectOperation(OperationElement(doc.get()), row.op, row.expected);
    }
}

// The same ASCII code goes out the same whether it is 8-bit or Unicode text.
TEST(SoapWriter, AnsiAndUnicodeCodeWrittenAlike) {
    auto element = [](const char* op, std::vector<ArgValue> args) {
        const std::string bytes = WriteRequest(*FindOperation(op), args);
        // The slice runs from "<strKBBM" up to the end tag, so it covers the attributes and the
        // text.
        const auto begin = bytes.find("<strKBBM");
        return bytes.substr(begin, bytes.find("</strKBBM>") - begin);
    };
    EXPECT_EQ(element("ws_quor_GetTreatDiseases", {std::string("000002")}),
              element("ws_quor_GetDetail", {11, std::string("000002")}));
}

TEST(SoapWriter, EmptyStringIsEmptyElement) {
    const std::string bytes = WriteRequest(*FindOperation("ws_quor_GetDrugPicture"), {std::string()});
    DocPtr doc = ParseRequest(bytes);
    ASSERT_NE(doc, nullptr);
    xmlNode* op = OperationElement(doc.get());
    ASSERT_NE(op, nullptr);
    ASSERT_EQ(Elements(op).size(), 1u);
    // An empty string must give an element with no child node at all, not an empty text node.
    EXPECT_EQ(Elements(op)[0]->children, nullptr) << bytes;
}

TEST(SoapWriter, ArgumentsThatDoNotMatchTheOperationAreRefused) {
    // Too few arguments, a string where an int is expected, and an int where a string is expected
    // each throw std::invalid_argument.
    EXPECT_THROW(WriteRequest(*FindOperation("ws_quor_GetList"), {11, 1}), std::invalid_argument);
    EXPECT_THROW(WriteRequest(*FindOperation("ws_quor_GetCount"), {std::string("11")}), std::invalid_argument);
    EXPECT_THROW(WriteRequest(*FindOperation("ws_quor_GetDetail"), {11, 12}), std::invalid_argument);
}

}  // namespace
}  // namespace cheyuan
