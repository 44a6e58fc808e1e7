#include "service/soap_reader.h"

#include <libxml/SAX2.h>
#include <libxml/parser.h>
#include <libxml/parserInternals.h>
#include <libxml/tree.h>
#include <libxml/xmlerror.h>

#include <algorithm>
#include <climits>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>
#include <vector>

#include "service/integer.h"
#include "service/call_cancel.h"
#include "service/codepage.h"
#include "failure/failure.h"
#include "service/reply_shape.h"
#include "service/soap_namespaces.h"
#include "service/xml_text.h"

namespace cheyuan {
namespace {

struct OwnText;
// A document and the long texts its nodes point to (held in doc->_private).
struct DocFree {
    void operator()(xmlDoc* doc) const;
};
using DocPtr = std::unique_ptr<xmlDoc, DocFree>;
using CtxtPtr = std::unique_ptr<xmlParserCtxt, decltype(&xmlFreeParserCtxt)>;

struct XmlFree {
    void operator()(xmlChar* p) const { xmlFree(p); }
};
using XmlString = std::unique_ptr<xmlChar, XmlFree>;

constexpr const char* kInvalidResponseNoRoot = "Invalid SOAP Response";
constexpr const char* kInvalidResponse = "Invalid SOAP response";
constexpr const char* kWrongDocumentElement = "DocumentElement %s:%s expected, %s:%s found";
constexpr const char* kMustUnderstand =
    "Soap header %s with attribute 'mustUnderstand' set to true was not handled";
constexpr const char* kNotSingleText = "Element does not contain a single text node";
constexpr const char* kNoResultElement =
    "SOAP Response Packet: result element expected, received \"%s\"";
constexpr const char* kDoctypeRefused =
    "SOAP response must not contain a document type declaration";
constexpr const char* kParseMessage = "%s%s%s: %d%s%s";
// The runtime's default list of return element names, split at ";,/:".
constexpr const char* kReturnNames[] = {"Result", "Return"};
constexpr std::size_t kSourceExcerptChars = 40;

const char* C(const xmlChar* s) { return s ? reinterpret_cast<const char*>(s) : ""; }
const xmlChar* X(const char* s) { return reinterpret_cast<const xmlChar*>(s); }

bool EqualsIgnoreAsciiCase(const xmlChar* a, const char* b) {
    const char* s = C(a);
    for (; *s && *b; ++s, ++b) {
        char x = *s, y = *b;
        if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
        if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
        if (x != y) return false;
    }
    return *s == *b;
}

bool NameIs(const xmlNode* node, const char* name) { return std::strcmp(C(node->name), name) == 0; }
const char* NsOf(const xmlNode* node) { return node->ns ? C(node->ns->href) : ""; }

xmlNode* FirstElementChild(xmlNode* node) {
    for (xmlNode* c = node->children; c; c = c->next)
        if (c->type == XML_ELEMENT_NODE) return c;
    return nullptr;
}

// --- parsing ---------------------------------------------------------------

// A long text kept outside its node (see OnCharacters): its own string, or, while every
// piece of it has been found byte for byte in a row in the reply the reader owns, just
// where it lies in that reply.
struct OwnText {
    std::string text;
    std::string* body = nullptr;  // set: the text is body[viewAt, viewAt + viewBytes)
    std::size_t viewAt = 0, viewBytes = 0;
    std::size_t reserve = 0;      // room to take when it becomes a string of its own

    std::string_view Get() const {
        return body ? std::string_view(*body).substr(viewAt, viewBytes) : std::string_view(text);
    }
    void Append(const char* p, std::size_t n) {
        if (body && viewAt + viewBytes + n <= body->size() &&
            std::memcmp(body->data() + viewAt + viewBytes, p, n) == 0) {
            viewBytes += n;
            return;
        }
        if (body) {
            text.reserve(std::max(reserve, viewBytes + n));
            text.assign(Get());
            body = nullptr;
        }
        text.append(p, n);
    }
    // The text as a string; a view hands over the whole reply, cut to the text (the
    // reply is not read again).
    std::string Take() {
        if (!body) return std::move(text);
        std::string out = std::move(*body);
        body = nullptr;
        out.erase(0, viewAt);
        out.resize(viewBytes);
        return out;
    }
};
using OwnTexts = std::vector<std::unique_ptr<OwnText>>;

struct ParseState {
    std::unique_ptr<OwnTexts> ownTexts = std::make_unique<OwnTexts>();
    std::size_t bodyBytes = 0;
    std::string* ownedBody = nullptr;  // the reply, when the reader owns it
    xmlNode* runNode = nullptr;  // the text node the last characters went into
    std::size_t runBytes = 0;    // and how many bytes it holds
    bool sawDoctype = false;
    bool cancelled = false;
    bool haveError = false;
    std::string reason;
    int line = 0;
};

// Keeps the first error of the parse (and everything libxml2 reports on this thread
// while it runs, encoding errors included) away from stderr.
// libxml2 2.12 made the error const in the handler's signature.
#if LIBXML_VERSION >= 21200
using XmlErrorArg = const xmlError*;
#else
using XmlErrorArg = xmlErrorPtr;
#endif

void RecordError(void* data, XmlErrorArg error) {
    auto* state = static_cast<ParseState*>(data);
    if (!error || error->level < XML_ERR_ERROR || state->haveError) return;
    state->haveError = true;
    state->reason = C(reinterpret_cast<const xmlChar*>(error->message));
    while (!state->reason.empty() && (state->reason.back() == '\n' || state->reason.back() == '\r'))
        state->reason.pop_back();
    state->line = error->line;
}

// libxml2's error handlers are per thread; this swaps them in for one parse.
class ErrorCapture {
public:
    explicit ErrorCapture(ParseState* state)
        : oldHandler_(xmlStructuredError), oldContext_(xmlStructuredErrorContext) {
        xmlSetStructuredErrorFunc(state, &RecordError);
    }
    ~ErrorCapture() { xmlSetStructuredErrorFunc(oldContext_, oldHandler_); }
    ErrorCapture(const ErrorCapture&) = delete;
    ErrorCapture& operator=(const ErrorCapture&) = delete;

private:
    xmlStructuredErrorFunc oldHandler_;
    void* oldContext_;
};

// A reply has no business with a DTD: stopping at the DOCTYPE means no entity of its
// internal subset is ever declared, so entity expansion attacks never start.
void RefuseDoctype(void* ctx, const xmlChar*, const xmlChar*, const xmlChar*) {
    auto* ctxt = static_cast<xmlParserCtxtPtr>(ctx);
    static_cast<ParseState*>(ctxt->_private)->sawDoctype = true;
    xmlStopParser(ctxt);
}

// A long text (a picture's Base64) is not kept in its libxml2 text node but in a string
// of its own, which the node points to through its _private field: libxml2 would refuse
// to grow one node past XML_MAX_TEXT_LENGTH (10 MB) without XML_PARSE_HUGE, and the
// string, reserved once for the whole reply, becomes the result without another copy.
// Only the reader's own functions below look at node contents, and each knows of it.
constexpr std::size_t kOwnTextFrom = 64 * 1024;

void OnCharacters(void* ctx, const xmlChar* ch, int len) {
    auto* ctxt = static_cast<xmlParserCtxtPtr>(ctx);
    auto* state = static_cast<ParseState*>(ctxt->_private);
    // Text arrives in pieces of a few hundred bytes: the place to notice a Cancel.
    if (CancelRequested()) {
        state->cancelled = true;
        xmlStopParser(ctxt);
        return;
    }
    xmlNode* last = ctxt->node ? ctxt->node->last : nullptr;
    const auto* piece = reinterpret_cast<const char*>(ch);
    const auto pieceBytes = static_cast<std::size_t>(len);
    if (last && last->type == XML_TEXT_NODE && last->_private) {
        static_cast<OwnText*>(last->_private)->Append(piece, pieceBytes);
        return;
    }
    if (last && last == state->runNode && last->type == XML_TEXT_NODE && last->name == xmlStringText &&
        state->runBytes + pieceBytes > kOwnTextFrom) {
        auto own = std::make_unique<OwnText>();
        const auto* head = reinterpret_cast<const char*>(last->content);
        const auto headBytes = static_cast<std::size_t>(xmlStrlen(last->content));
        // A reply has one long text: room for it all at once, from the reply's size.
        if (state->ownTexts->empty()) own->reserve = state->bodyBytes;
        // Where the parser reads now is where this piece came from when the text is plain
        // (no references, no CR): then the text is the reply's own bytes, and needs no copy.
        // Checked byte for byte; anything else takes the copy.
        const long at = xmlByteConsumed(ctxt);
        std::string* body = state->ownedBody;
        if (body && state->ownTexts->empty() && at >= 0 && static_cast<std::size_t>(at) >= headBytes &&
            static_cast<std::size_t>(at) + pieceBytes <= body->size() &&
            std::memcmp(body->data() + at - headBytes, head, headBytes) == 0 &&
            std::memcmp(body->data() + at, piece, pieceBytes) == 0) {
            own->body = body;
            own->viewAt = static_cast<std::size_t>(at) - headBytes;
            own->viewBytes = headBytes + pieceBytes;
        } else {
            own->text.reserve(std::max(own->reserve, headBytes + pieceBytes));
            own->text.append(head, headBytes);
            own->text.append(piece, pieceBytes);
        }
        xmlNodeSetContent(last, nullptr);
        last->_private = own.get();
        state->ownTexts->push_back(std::move(own));
        return;
    }
    xmlSAX2Characters(ctx, ch, len);
    xmlNode* now = ctxt->node ? ctxt->node->last : nullptr;
    if (now != state->runNode) {
        state->runNode = now;
        state->runBytes = static_cast<std::size_t>(len);
    } else {
        state->runBytes += static_cast<std::size_t>(len);
    }
}

xmlParserInputPtr LoadNothing(const char*, const char*, xmlParserCtxtPtr) { return nullptr; }

void InitLibxml2() {
    static std::once_flag once;
    std::call_once(once, [] {
        xmlInitParser();
        // Nothing a reply names is ever fetched, whatever the parse options.
        xmlSetExternalEntityLoader(&LoadNothing);
    });
}

// The first `count` characters of UTF-8 text, as valid UTF-8: a byte that starts no
// whole character is shown as U+FFFD, so the message stays readable whatever the line held.
std::string CutCharacters(std::string_view text, std::size_t count) {
    std::string out;
    std::size_t i = 0;
    for (std::size_t chars = 0; chars < count && i < text.size(); ++chars) {
        const auto b = static_cast<unsigned char>(text[i]);
        std::size_t want = b < 0x80 ? 1 : (b >= 0xC2 && b <= 0xDF) ? 2 : (b >= 0xE0 && b <= 0xEF) ? 3
                                            : (b >= 0xF0 && b <= 0xF4) ? 4 : 0;
        std::size_t n = 1;
        while (want > 1 && n < want && i + n < text.size() &&
               (static_cast<unsigned char>(text[i + n]) & 0xC0) == 0x80)
            ++n;
        bool whole = want != 0 && n == want;
        if (whole && want >= 3) {
            // No overlong forms, no surrogates, nothing past U+10FFFF.
            const auto c1 = static_cast<unsigned char>(text[i + 1]);
            whole = !(b == 0xE0 && c1 < 0xA0) && !(b == 0xED && c1 >= 0xA0) && !(b == 0xF0 && c1 < 0x90) &&
                    !(b == 0xF4 && c1 >= 0x90);
        }
        if (whole) {
            out.append(text.substr(i, n));
        } else {
            out += "\xEF\xBF\xBD";
            if (want == 0) n = 1;
        }
        i += n;
    }
    return out;
}

// At most the first kSourceExcerptChars characters of line `line` (1-based) of the
// body, lines ending at LF, CR LF or CR as the parser counts them.
std::string SourceExcerpt(std::string_view body, int line) {
    std::size_t pos = 0;
    for (int n = 1; n < line && pos < body.size(); ++n) {
        const std::size_t eol = body.find_first_of("\r\n", pos);
        if (eol == std::string_view::npos) return {};
        pos = eol + ((body[eol] == '\r' && eol + 1 < body.size() && body[eol + 1] == '\n') ? 2 : 1);
    }
    if (pos >= body.size()) return {};
    const std::size_t eol = body.find_first_of("\r\n", pos);
    const std::string_view text = body.substr(pos, eol == std::string_view::npos ? eol : eol - pos);
    return CutCharacters(text, kSourceExcerptChars);
}

void DocFree::operator()(xmlDoc* doc) const {
    delete static_cast<OwnTexts*>(doc->_private);
    xmlFreeDoc(doc);
}

// The text of a text node, wherever it is kept.
std::string_view TextOf(const xmlNode* text) {
    if (text->_private) return static_cast<const OwnText*>(text->_private)->Get();
    return C(text->content);
}

// Puts every long text back into its node, for libxml2's own writer.
void RestoreOwnTexts(xmlDoc* doc) {
    auto* own = static_cast<OwnTexts*>(doc->_private);
    if (!own) return;
    for (xmlNode* node = xmlDocGetRootElement(doc); node;) {
        if (node->type == XML_TEXT_NODE && node->_private) {
            const std::string text(static_cast<OwnText*>(node->_private)->Get());
            node->_private = nullptr;
            xmlNodeSetContentLen(node, X(text.c_str()), static_cast<int>(text.size()));
        }
        if (node->children && node->type == XML_ELEMENT_NODE) {
            node = node->children;
            continue;
        }
        while (node && !node->next) node = node->parent == reinterpret_cast<xmlNode*>(doc) ? nullptr : node->parent;
        if (node) node = node->next;
    }
}

// XML whitespace only: such text nodes are no values and no children.
bool IsBlank(const xmlNode* text) {
    for (char c : TextOf(text))
        if (c != ' ' && c != '\t' && c != '\r' && c != '\n') return false;
    return true;
}

// Iterative, so the walk's own depth never depends on the reply.
void DropBlankText(xmlNode* root) {
    auto nextAfter = [root](xmlNode* node) -> xmlNode* {
        while (node && node != root) {
            if (node->next) return node->next;
            node = node->parent;
        }
        return nullptr;
    };
    xmlNode* node = root->children;
    while (node) {
        if (node->type == XML_TEXT_NODE && IsBlank(node)) {
            xmlNode* next = node->next ? node->next : nextAfter(node->parent);
            xmlUnlinkNode(node);
            xmlFreeNode(node);
            node = next;
        } else if (node->type == XML_ELEMENT_NODE && node->children) {
            node = node->children;
        } else {
            node = nextAfter(node);
        }
    }
}

struct BodyCursor {
    std::string_view rest;
};

int ReadFromBody(void* context, char* buffer, int len) {
    auto* cursor = static_cast<BodyCursor*>(context);
    const std::size_t n = std::min(cursor->rest.size(), static_cast<std::size_t>(len < 0 ? 0 : len));
    std::memcpy(buffer, cursor->rest.data(), n);
    cursor->rest.remove_prefix(n);
    return static_cast<int>(n);
}

// ownedBody: the reply as the reader owns it (nullptr: body is only lent); then it is read
// a window at a time, and a long plain text may stay where it lies in it.
DocPtr Parse(std::string_view body, std::string* ownedBody) {
    const bool inPlace = ownedBody != nullptr;
    InitLibxml2();
    if (body.size() > static_cast<std::size_t>(INT_MAX))
        throw Failure("SOAP response is too large to be read");

    ParseState state;
    state.bodyBytes = body.size();
    state.ownedBody = ownedBody;
    DocPtr doc;
    {
        ErrorCapture capture(&state);
        CtxtPtr ctxt(xmlNewParserCtxt(), &xmlFreeParserCtxt);
        if (!ctxt) throw std::bad_alloc();
        ctxt->_private = &state;
        ctxt->sax->internalSubset = &RefuseDoctype;
        // Both, so that libxml2 still sees them as one handler (see its areBlanks).
        ctxt->sax->characters = &OnCharacters;
        ctxt->sax->ignorableWhitespace = &OnCharacters;
        // Never NOENT, DTDLOAD, HUGE or RECOVER: entities stay unexpanded, no DTD is
        // fetched, libxml2's size and depth limits stay on, and a broken reply fails.
        const int options = XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING;
        if (inPlace && !body.empty()) {
            // Read from where the bytes are, a piece at a time, instead of having
            // xmlCtxtReadMemory copy the whole reply into its own buffer first: libxml2
            // keeps only a small window of input, and a picture's reply is not held twice.
            BodyCursor cursor{body};
            doc.reset(xmlCtxtReadIO(ctxt.get(), &ReadFromBody, nullptr, &cursor, nullptr, nullptr, options));
        } else {
            doc.reset(xmlCtxtReadMemory(ctxt.get(), body.empty() ? "" : body.data(),
                                        static_cast<int>(body.size()), nullptr, nullptr, options));
        }
        if (!state.haveError && !doc && !state.sawDoctype && !state.cancelled) {
            // No error reached the handler (e.g. out of memory): take the context's.
            RecordError(&state, &ctxt->lastError);
            if (!state.haveError) {
                state.haveError = true;
                state.reason = "XML document could not be parsed";
                state.line = ctxt->input ? ctxt->input->line : 1;
            }
        }
    }
    if (state.cancelled) throw SilentAbort();
    if (state.sawDoctype || (doc && (doc->intSubset || doc->extSubset))) throw Failure(kDoctypeRefused);
    // Namespace errors leave libxml2 with a document; the reply is still not one we read.
    if (state.haveError)
        throw Failure(FormatMessage(kParseMessage, {state.reason, "\r\n", "Line", std::to_string(state.line),
                                                    "\r\n", SourceExcerpt(body, state.line)}));
    if (doc) doc->_private = state.ownTexts.release();
    if (doc && xmlDocGetRootElement(doc.get())) DropBlankText(xmlDocGetRootElement(doc.get()));
    return doc;
}

// --- reading ---------------------------------------------------------------

// A node as libxml2 writes it out, in UTF-8 (non-ASCII characters stay characters).
std::string Serialize(xmlDoc* doc, xmlNode* node) {
    RestoreOwnTexts(doc);
    return SerializeNode(doc, node);
}

std::string ValueText(xmlDoc* doc, xmlNode* element) {
    xmlNode* only = element->children;
    // The common case, a picture's Base64 among them: a long text is handed over as it
    // is, a short one copied out of its node.
    if (only && !only->next && only->type == XML_TEXT_NODE) {
        if (only->_private) return static_cast<OwnText*>(only->_private)->Take();
        return C(only->content);
    }
    std::string text;
    for (xmlNode* c = element->children; c; c = c->next) text += Serialize(doc, c);
    return text;
}

std::string FaultPartText(xmlNode* element) {
    if (!element || !element->children) return {};
    xmlNode* only = element->children;
    if (only->next || (only->type != XML_TEXT_NODE && only->type != XML_CDATA_SECTION_NODE))
        throw Failure(kNotSingleText);
    return std::string(TextOf(only));
}

[[noreturn]] void RaiseFault(xmlDoc* doc, xmlNode* fault) {
    xmlNode *code = nullptr, *message = nullptr, *detail = nullptr, *actor = nullptr;
    for (xmlNode* c = fault->children; c; c = c->next) {
        if (c->type != XML_ELEMENT_NODE) continue;
        if (EqualsIgnoreAsciiCase(c->name, "faultcode")) code = c;
        else if (EqualsIgnoreAsciiCase(c->name, "faultstring")) message = c;
        else if (EqualsIgnoreAsciiCase(c->name, "detail")) detail = c;
        else if (EqualsIgnoreAsciiCase(c->name, "faultactor")) actor = c;
    }
    std::string text = FaultPartText(message);
    std::string actorText = FaultPartText(actor);
    std::string codeText = FaultPartText(code);
    throw RemoteFault(std::move(text), std::move(codeText), std::move(actorText),
                      detail ? Serialize(doc, detail) : std::string());
}

void ApplyHeaderRule(xmlNode* header) {
    for (xmlNode* entry = header->children; entry; entry = entry->next) {
        if (entry->type != XML_ELEMENT_NODE) continue;
        for (xmlAttr* a = entry->properties; a; a = a->next) {
            if (std::strcmp(C(a->name), "mustUnderstand") != 0) continue;
            XmlString value(xmlNodeGetContent(reinterpret_cast<xmlNode*>(a)));
            if (std::strcmp(C(value.get()), "1") == 0 || EqualsIgnoreAsciiCase(value.get(), "true"))
                throw RemoteFault(FormatMessage(kMustUnderstand, {C(entry->name)}), "MustUnderstand", "", "");
            break;
        }
    }
}

xmlNode* FindReturnElement(xmlNode* response) {
    xmlNode* first = nullptr;
    int count = 0;
    for (xmlNode* c = response->children; c; c = c->next) {
        if (c->type != XML_ELEMENT_NODE) continue;
        if (++count == 1) first = c;
    }
    if (count == 1) return first;
    for (xmlNode* c = response->children; c; c = c->next) {
        if (c->type != XML_ELEMENT_NODE) continue;
        for (const char* name : kReturnNames)
            if (EqualsIgnoreAsciiCase(c->name, name)) return c;
    }
    return nullptr;
}

// The element an href="#id" names, looked for among the children of each ancestor in
// turn. The parser's depth limit bounds the ancestors, so this always ends.
xmlNode* ResolveHref(xmlNode* element) {
    XmlString href(xmlGetNoNsProp(element, X("href")));
    if (!href || !*href) return element;
    const char* target = C(href.get());
    if (*target != '#') return element;
    ++target;
    for (xmlNode* level = element->parent; level; level = level->parent) {
        for (xmlNode* c = level->children; c; c = c->next) {
            if (c->type != XML_ELEMENT_NODE) continue;
            XmlString id(xmlGetNoNsProp(c, X("id")));
            if (id && std::strcmp(C(id.get()), target) == 0) return c;
        }
        if (level->type == XML_DOCUMENT_NODE) break;
    }
    return element;
}

std::int32_t CountFromText(const std::string& text) {
    // Every character below 33 is one byte below 33 in UTF-8.
    std::size_t begin = 0, end = text.size();
    while (begin < end && static_cast<unsigned char>(text[begin]) < 33) ++begin;
    while (end > begin && static_cast<unsigned char>(text[end - 1]) < 33) --end;
    const std::string_view trimmed(text.data() + begin, end - begin);
    // The count goes through the local code page as 8-bit text before it is converted.
    const CodePage& local = CodePage::Local();
    return StrToInt(local.toUtf8(local.fromUtf8(trimmed)));
}

ReplyValue EmptyResult(const OperationInfo& op) {
    if (op.result == ResultKind::Int32) return std::int32_t{0};
    return std::string();
}

// A body without an element child leaves the result as it was.
void ApplyBodyRule(const OperationInfo& op, xmlDoc* doc, xmlNode* body, ReplyValue& result) {
    xmlNode* response = FirstElementChild(body);
    if (!response) return;
    if (NameIs(response, "Fault")) RaiseFault(doc, response);
    xmlNode* ret = FindReturnElement(response);
    if (!ret) throw Failure(FormatMessage(kNoResultElement, {Serialize(doc, response)}));
    std::string text = ValueText(doc, ResolveHref(ret));
    if (op.result == ResultKind::Int32) result = CountFromText(text);
    else result = std::move(text);
}

ReplyValue ReadDocument(const OperationInfo& op, DocPtr doc);

}  // namespace

ReplyValue ReadReply(const OperationInfo& op, std::string_view body) {
    // Linear, and before any work that grows faster than the reply's size.
    CheckReplyShape(body);
    return ReadDocument(op, Parse(body, nullptr));
}

ReplyValue ReadReply(const OperationInfo& op, std::string&& body, bool shapeChecked) {
    if (!shapeChecked) CheckReplyShape(body);
    DocPtr doc = Parse(body, &body);
    // Parsed: unless a text of the document still lies in it, the body is not needed any
    // more (a parse failure needed it for its excerpt). Giving it back now keeps one copy
    // fewer alive while the result is taken out of the document.
    bool viewed = false;
    if (const auto* own = static_cast<const OwnTexts*>(doc ? doc->_private : nullptr))
        for (const auto& text : *own) viewed |= text->body != nullptr;
    if (!viewed) std::string().swap(body);
    return ReadDocument(op, std::move(doc));
}

namespace {

ReplyValue ReadDocument(const OperationInfo& op, DocPtr doc) {
    xmlNode* envelope = doc ? xmlDocGetRootElement(doc.get()) : nullptr;
    if (!envelope) throw Failure(kInvalidResponseNoRoot);
    if (!NameIs(envelope, "Envelope") || std::strcmp(NsOf(envelope), soap::kEnvelopeNs) != 0)
        throw Failure(FormatMessage(kWrongDocumentElement,
                                    {soap::kEnvelopeNs, "Envelope", NsOf(envelope), C(envelope->name)}));
    if (!envelope->children) throw Failure(kInvalidResponse);

    ReplyValue result = EmptyResult(op);
    bool sawHeader = false, sawBody = false;
    for (xmlNode* c = envelope->children; c; c = c->next) {
        if (c->type != XML_ELEMENT_NODE) continue;
        if (NameIs(c, "Header")) {
            if (sawHeader) throw Failure(kInvalidResponse);
            sawHeader = true;
            ApplyHeaderRule(c);
        } else if (NameIs(c, "Body")) {
            if (sawBody) throw Failure(kInvalidResponse);
            sawBody = true;
            ApplyBodyRule(op, doc.get(), c, result);
        }
    }
    return result;
}

}  // namespace
}  // namespace cheyuan
