#include "service/soap_writer.h"

#include <libxml/parser.h>
#include <libxml/tree.h>

#include <memory>
#include <stdexcept>
#include <variant>

#include "service/codepage.h"
#include "service/outgoing_text.h"
#include "service/soap_namespaces.h"
#include "service/xml_text.h"

namespace cheyuan {
namespace {

using DocPtr = std::unique_ptr<xmlDoc, decltype(&xmlFreeDoc)>;

const xmlChar* X(const char* s) { return reinterpret_cast<const xmlChar*>(s); }

// libxml2 returns nullptr only when it cannot allocate.
template <typename T>
T* Checked(T* p) {
    if (!p) throw std::bad_alloc();
    return p;
}

std::string ValueText(const ParamInfo& param, const ArgValue& value) {
    if (param.kind == ParamKind::Int32) {
        // std::to_string gives exactly the wire form: "-" only when negative, no
        // "+", no leading zeros.
        if (const auto* i = std::get_if<std::int32_t>(&value)) return std::to_string(*i);
        throw std::invalid_argument(std::string("integer expected for ") + param.name);
    }
    const auto* s = std::get_if<std::string>(&value);
    if (!s) throw std::invalid_argument(std::string("string expected for ") + param.name);
    std::string text = param.kind == ParamKind::AnsiString ? CodePage::Local().toUtf8(*s) : *s;
    CheckOutgoingText(text, param.name);
    return text;
}

}  // namespace

std::string WriteRequest(const OperationInfo& op, const std::vector<ArgValue>& args) {
    if (args.size() != op.params.size())
        throw std::invalid_argument(std::string("wrong number of arguments for ") + op.name);

    DocPtr doc(Checked(xmlNewDoc(X("1.0"))), &xmlFreeDoc);
    xmlNode* envelope = Checked(xmlNewDocNode(doc.get(), nullptr, X("Envelope"), nullptr));
    // xmlNewNs appends to nsDef, so this is also the order the declarations are written in.
    xmlNs* envNs = Checked(xmlNewNs(envelope, X(soap::kEnvelopeNs), X("SOAP-ENV")));
    Checked(xmlNewNs(envelope, X(soap::kSchemaNs), X("xsd")));
    xmlNs* xsiNs = Checked(xmlNewNs(envelope, X(soap::kSchemaInstanceNs), X("xsi")));
    Checked(xmlNewNs(envelope, X(soap::kEncodingNs), X("SOAP-ENC")));
    xmlSetNs(envelope, envNs);
    xmlDocSetRootElement(doc.get(), envelope);

    xmlNode* body = Checked(xmlNewChild(envelope, envNs, X("Body"), nullptr));

    // The contract namespace is declared nowhere above the operation element, so it
    // gets the first generated prefix of this document.
    xmlNode* operation = Checked(xmlNewChild(body, nullptr, X(op.name), nullptr));
    xmlNs* contractNs = Checked(xmlNewNs(operation, X(kContractNamespace), X("NS1")));
    xmlSetNs(operation, contractNs);

    Checked(xmlNewNsProp(body, envNs, X("encodingStyle"), X(soap::kEncodingNs)));

    // The type prefix is whatever the body sees for the schema namespace.
    const xmlNs* schemaNs = Checked(xmlSearchNsByHref(doc.get(), body, X(soap::kSchemaNs)));
    const std::string schemaPrefix = reinterpret_cast<const char*>(schemaNs->prefix);

    for (std::size_t i = 0; i < op.params.size(); ++i) {
        const ParamInfo& param = op.params[i];
        const std::string text = ValueText(param, args[i]);
        // Not xmlNewChild: it would put the element in the operation's namespace.
        xmlNode* element = Checked(xmlNewDocNode(doc.get(), nullptr, X(param.name), nullptr));
        xmlAddChild(operation, element);
        const char* typeName = param.kind == ParamKind::Int32 ? ":int" : ":string";
        Checked(xmlNewNsProp(element, xsiNs, X("type"), X((schemaPrefix + typeName).c_str())));
        // A text node holds the characters as they are; escaping happens on output.
        if (!text.empty())
            xmlAddChild(element, Checked(xmlNewDocTextLen(doc.get(), X(text.c_str()),
                                                           static_cast<int>(text.size()))));
    }

    // The declaration is written here so that it names no encoding; the element tree is
    // written with the UTF-8 serialiser, which keeps non-ASCII characters as they are
    // instead of turning them into character references.
    return "<?xml version=\"1.0\"?>\n" + SerializeNode(doc.get(), envelope) + '\n';
}

}  // namespace cheyuan
