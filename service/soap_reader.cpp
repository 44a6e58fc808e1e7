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

struct BodyCursor {
    std::string_view rest;
};

// A character reference to CR ("&#13;", "&#xD;", ...) at the start of s: its length, or 0.
// The servers of this service write the CR of a CR LF line end so, to keep it.
std::size_t CrReferenceLength(std::string_view s) {
    constexpr std::size_t kLongest = 16;
    if (s.size() < 4 || s[0] != '&' || s[1] != '#') return 0;
    const bool hex = s[2] == 'x';
    unsigned value = 0;
    std::size_t i = hex ? 3 : 2;
    const std::size_t digitsFrom = i;
    for (; i < s.size() && i < kLongest; ++i) {
        const char c = s[i];
        unsigned digit;
        if (c >= '0' && c <= '9') digit = static_cast<unsigned>(c - '0');
        else if (hex && c >= 'a' && c <= 'f') digit = static_cast<unsigned>(c - 'a' + 10);
        else if (hex && c >= 'A' && c <= 'F') digit = static_cast<unsigned>(c - 'A' + 10);
        else break;
        value = value * (hex ? 16 : 10) + digit;
        if (value > 13) return 0;
    }
    if (i == digitsFrom || i >= s.size() || s[i] != ';' || value != 13) return 0;
    return i + 1;
}

// Where a character reference to CR that ends right before `end` starts, or npos.
std::size_t CrReferenceBefore(std::string_view body, std::size_t end) {
    if (end == 0 || body[end - 1] != ';') return std::string_view::npos;
    std::size_t amp = end - 1;
    while (amp > 0 && end - amp < 16 && body[amp] != '&') --amp;
    if (body[amp] != '&' || CrReferenceLength(body.substr(amp, end - amp)) != end - amp)
        return std::string_view::npos;
    return amp;
}

// The reply while the reader owns it and libxml2 reads it a window at a time. A long text
// may be written back into it, over its own bytes as they came: those libxml2 has already
// read, and only those, are free to be rewritten.
struct OwnedReply {
    std::string* body = nullptr;
    const BodyCursor* cursor = nullptr;
    // The text written back begins at textAt and so far ends at writeEnd; the bytes it came
    // from end at readEnd. body[writeEnd, readEnd) means nothing any more.
    std::size_t textAt = 0, writeEnd = 0, readEnd = 0;
    // Each CR of the text came from a reference to it: how they were spelled, from which
    // place of the text on (an entry for each change of spelling).
    std::vector<std::pair<std::size_t, std::string>> crSpellings;

    std::size_t Read() const { return body->size() - cursor->rest.size(); }
    // False when the spellings change too often to be kept: the text is then copied.
    bool NoteCr(std::size_t at, std::string_view spelling) {
        constexpr std::size_t kMostSpellings = 16;
        if (!crSpellings.empty() && crSpellings.back().second == spelling) return true;
        if (crSpellings.size() == kMostSpellings) return false;
        crSpellings.emplace_back(at, spelling);
        return true;
    }
    // The reply as it came, but for the CRs of CR LF pairs libxml2 left out, which changes
    // no line and no line's text: for a parse failure's line and excerpt. The text grows
    // back into the bytes it came from, from its end down.
    void Restore() {
        if (writeEnd == readEnd) return;
        std::string& b = *body;
        std::size_t grow = 0, entry = 0;
        for (std::size_t q = textAt; q < writeEnd; ++q) {
            if (b[q] != '\r' || crSpellings.empty()) continue;
            while (entry + 1 < crSpellings.size() && crSpellings[entry + 1].first <= q) ++entry;
            grow += crSpellings[entry].second.size() - 1;
        }
        std::size_t to = writeEnd + grow;
        for (std::size_t q = writeEnd; q > textAt;) {
            const char c = b[--q];
            if (c != '\r' || crSpellings.empty()) {
                b[--to] = c;
                continue;
            }
            while (entry > 0 && crSpellings[entry].first > q) --entry;
            const std::string& spelling = crSpellings[entry].second;
            to -= spelling.size();
            std::memcpy(b.data() + to, spelling.data(), spelling.size());
        }
        b.erase(writeEnd + grow, readEnd - (writeEnd + grow));
        readEnd = writeEnd = writeEnd + grow;
        crSpellings.clear();
    }
};

// A reference to CR found in a text: where its CR is in the text, and how it is spelled.
struct FoundReference {
    std::size_t at = 0;
    std::string_view spelling;
};

// Where the text `head`, which ends right before `at`, starts in the reply (next: the
// character the text goes on with). Read backwards, the reply must hold the text's bytes,
// but for CR LF line ends: a CR libxml2 left out (CR LF arrives as LF) or a reference to
// the CR (each one is added to references, last first). Anything else refuses (other
// references, a lone CR).
bool FindRawStart(std::string_view body, std::size_t at, std::string_view head, char next, std::size_t* start,
                  std::vector<FoundReference>* references) {
    references->clear();
    std::size_t i = at, j = head.size();
    while (j > 0) {
        if (i == 0) return false;
        const char c = body[i - 1];
        const char after = j < head.size() ? head[j] : next;
        const bool lineEnd = after == '\n' && i < body.size() && body[i] == '\n';
        if (head[j - 1] == '\r') {
            // Found as a reference to it, followed by an LF.
            const std::size_t amp = CrReferenceBefore(body, i);
            if (!lineEnd || amp == std::string_view::npos) return false;
            references->push_back({j - 1, body.substr(amp, i - amp)});
            i = amp, --j;
        } else if (c == '\r') {
            if (!lineEnd) return false;
            --i;
        } else if (c == head[j - 1]) {
            --i, --j;
        } else {
            return false;
        }
    }
    *start = i;
    return true;
}

// Where the piece p ends in the reply when it is found there from `from` on (before: the
// character of the text right before it): its bytes, but for the CR of a CR LF pair, which
// libxml2 leaves out (CR LF arrives as LF). Only bytes libxml2 has read (up to `read`)
// count; a CR in the piece (from a reference) is never found as it is. npos: not found.
std::size_t FindForward(std::string_view body, std::size_t from, std::size_t read, std::string_view p,
                        char before) {
    if (p.find('\r') != std::string_view::npos) return std::string_view::npos;
    std::size_t i = from, k = 0;
    while (k < p.size()) {
        const std::size_t lf = p.find('\n', k);
        const std::size_t run = (lf == std::string_view::npos ? p.size() : lf) - k;
        if (i + run > read || std::memcmp(body.data() + i, p.data() + k, run) != 0) return std::string_view::npos;
        i += run, k += run;
        if (k == p.size()) break;
        // Never a CR after a CR: the reply's lines would count differently.
        const char previous = k > 0 ? p[k - 1] : before;
        if (i < read && body[i] == '\n') {
            ++i;
        } else if (i + 1 < read && body[i] == '\r' && body[i + 1] == '\n' && previous != '\r') {
            i += 2;
        } else {
            return std::string_view::npos;
        }
        ++k;
    }
    return i;
}

// A long text kept outside its node (see OnCharacters): its own string, or, while every
// piece of it is found in the reply the reader owns, where it lies in that reply. A piece
// is found where the last one ended, past what libxml2 made of a CR LF line end (a CR it
// left out), or it is a CR from a reference found there. Found pieces are written down to
// where the text so far ends, so the text stays one run of the reply's own buffer even
// when its lines end in CR LF.
struct OwnText {
    std::string text;
    OwnedReply* reply = nullptr;  // set: the text is reply->body[viewAt, viewAt + viewBytes)
    std::size_t viewAt = 0, viewBytes = 0;
    std::size_t reserve = 0;      // room to take when it becomes a string of its own

    std::string_view Get() const {
        return reply ? std::string_view(*reply->body).substr(viewAt, viewBytes) : std::string_view(text);
    }
    // Starts as a view of head (the text so far) and piece, delivered while libxml2 reads
    // at `at`: at the first byte of a run of plain characters, right after a reference to
    // CR, or (for characters it had to convert, such as CR LF to LF, or that are not ASCII)
    // at the end of the piece. Each way is checked against the reply before anything is
    // written.
    bool StartView(OwnedReply* owned, std::size_t at, std::string_view head, std::string_view piece) {
        std::string& body = *owned->body;
        const std::size_t read = owned->Read();
        if (piece.empty() || at >= read) return false;
        std::size_t start = 0;
        std::vector<FoundReference> references;
        if (piece == "\r") {
            const std::size_t reference = CrReferenceBefore(body, at);
            if (reference == std::string_view::npos || !FindRawStart(body, reference, head, '\r', &start, &references))
                return false;
            return Begin(owned, start, head, reference, references) && Extend(piece.data(), piece.size());
        }
        if (FindRawStart(body, at, head, piece.front(), &start, &references) &&
            FindForward(body, at, read, piece, head.empty() ? '\0' : head.back()) != std::string_view::npos) {
            return Begin(owned, start, head, at, references) && Extend(piece.data(), piece.size());
        }
        std::size_t lastChar = piece.size() - 1;
        while (lastChar > 0 && piece.size() - lastChar < 4 &&
               (static_cast<unsigned char>(piece[lastChar]) & 0xC0) == 0x80)
            --lastChar;
        std::string whole;
        whole.reserve(head.size() + piece.size());
        whole.append(head).append(piece);
        // Depending on its version, libxml2 is at the last character then, or past it.
        for (const std::size_t end : {at, at + (piece.size() - lastChar)}) {
            if (end <= read && FindRawStart(body, end, whole, '\0', &start, &references))
                return Begin(owned, start, whole, end, references);
        }
        return false;
    }
    void Append(const char* p, std::size_t n) {
        if (reply && Extend(p, n)) return;
        if (reply) {
            text.reserve(std::max(reserve, viewBytes + n));
            text.assign(Get());
            reply = nullptr;
        }
        text.append(p, n);
    }
    // The text as a string; a view hands over the whole reply, cut to the text (the
    // reply is not read again).
    std::string Take() {
        if (!reply) return std::move(text);
        std::string out = std::move(*reply->body);
        reply = nullptr;
        out.erase(0, viewAt);
        out.resize(viewBytes);
        return out;
    }

private:
    // The text so far, `text`, found at body[start, end): written from start on (never
    // longer than the bytes it came from), and the view begins.
    bool Begin(OwnedReply* owned, std::size_t start, std::string_view text, std::size_t end,
               const std::vector<FoundReference>& references) {
        // Noted before their bytes are written over.
        for (auto r = references.rbegin(); r != references.rend(); ++r) {
            if (!owned->NoteCr(start + r->at, r->spelling)) {
                owned->crSpellings.clear();
                return false;
            }
        }
        if (start + text.size() != end) std::memcpy(owned->body->data() + start, text.data(), text.size());
        reply = owned;
        viewAt = start;
        viewBytes = text.size();
        owned->textAt = start;
        owned->writeEnd = start + text.size();
        owned->readEnd = end;
        return true;
    }
    bool Extend(const char* p, std::size_t n) {
        OwnedReply& r = *reply;
        std::string& body = *r.body;
        const std::size_t read = r.Read();
        const std::size_t write = viewAt + viewBytes;
        const std::size_t from = r.readEnd;  // where the piece's bytes begin
        const char before = viewBytes > 0 ? body[write - 1] : '\0';
        bool inPlace = false;  // the piece is already where the text goes on
        if (const std::size_t end = FindForward(body, from, read, std::string_view(p, n), before);
            end != std::string_view::npos) {
            inPlace = from == write && end - from == n;
            r.readEnd = end;
        } else if (n == 1 && p[0] == '\r') {
            const std::size_t length = CrReferenceLength(std::string_view(body).substr(from, read - from));
            if (length == 0 || !r.NoteCr(write, std::string_view(body).substr(from, length))) return false;
            r.readEnd = from + length;
        } else {
            return false;
        }
        if (!inPlace) std::memmove(body.data() + write, p, n);
        viewBytes += n;
        r.writeEnd = write + n;
        return true;
    }
};

// The long texts of a document, and the reply they may lie in.
struct OwnTexts {
    std::vector<std::unique_ptr<OwnText>> texts;
    OwnedReply reply;
};

struct ParseState {
    std::unique_ptr<OwnTexts> ownTexts = std::make_unique<OwnTexts>();
    std::size_t bodyBytes = 0;
    bool ownsBody = false;  // ownTexts->reply is the reply, which the reader owns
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
        if (state->ownTexts->texts.empty()) own->reserve = state->bodyBytes;
        // Where the parser reads now tells where this piece came from: when the text is the
        // reply's own bytes but for its CR LF line ends, it is kept inside the reply and
        // needs no copy (see OwnText). Checked against the reply; anything else (other
        // references, a lone CR) takes the copy.
        const long at = xmlByteConsumed(ctxt);
        const std::string_view headText(head, headBytes), pieceText(piece, pieceBytes);
        if (!(state->ownsBody && state->ownTexts->texts.empty() && at >= 0 &&
              own->StartView(&state->ownTexts->reply, static_cast<std::size_t>(at), headText, pieceText))) {
            own->reply = nullptr;
            own->text.reserve(std::max(own->reserve, headBytes + pieceBytes));
            own->text.append(headText);
            own->text.append(pieceText);
        }
        xmlNodeSetContent(last, nullptr);
        last->_private = own.get();
        state->ownTexts->texts.push_back(std::move(own));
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
// body, as the parser counts lines: each LF (alone or after a CR) ends one; a CR alone
// does not. The excerpt stops at the line's first CR or LF.
std::string SourceExcerpt(std::string_view body, int line) {
    std::size_t pos = 0;
    for (int n = 1; n < line && pos < body.size(); ++n) {
        const std::size_t eol = body.find('\n', pos);
        if (eol == std::string_view::npos) return {};
        pos = eol + 1;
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
    OwnedReply& owned = state.ownTexts->reply;
    owned.body = ownedBody;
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
            owned.cursor = &cursor;
            state.ownsBody = true;
            doc.reset(xmlCtxtReadIO(ctxt.get(), &ReadFromBody, nullptr, &cursor, nullptr, nullptr, options));
            owned.cursor = nullptr;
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
    if (state.haveError) {
        // A text written down inside the reply left stale bytes behind it: the excerpt is
        // cut from the reply put back as it came.
        std::string_view source = body;
        if (inPlace) {
            owned.Restore();
            source = *ownedBody;
        }
        throw Failure(FormatMessage(kParseMessage, {state.reason, "\r\n", "Line", std::to_string(state.line),
                                                    "\r\n", SourceExcerpt(source, state.line)}));
    }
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
        for (const auto& text : own->texts) viewed |= text->reply != nullptr;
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
