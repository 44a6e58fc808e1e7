/*
 * Scans reply markup with a small state machine whose whole position lives in members, so a tag,
 * comment or quoted value split across chunks resumes on the next Feed. Text and quoted values are
 * skipped with memchr; the rest counts nodes, attributes and namespace declarations per start tag,
 * name lengths and start-tag bytes, and Refuse throws at the first count past its limit. Start
 * tags raise depth_ and end tags lower it; past parserDepth, Feed returns without scanning.
 */
#include "service/reply_shape.h"

#include <cstring>

#include "failure/failure.h"

namespace cheyuan {
namespace {

bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }
bool EndsName(char c) { return IsSpace(c) || c == '=' || c == '>' || c == '/' || c == '"' || c == '\''; }

constexpr std::string_view kCommentOpen = "--";
constexpr std::string_view kCdataOpen = "[CDATA[";

}  // namespace

ReplyShapeGuard::ReplyShapeGuard(ReplyShapeLimits limits) : limits_(limits) {}

// Copying in a freshly built guard resets every counter and state while keeping the limits.
void ReplyShapeGuard::Restart() {
    const ReplyShapeLimits limits = limits_;
    *this = ReplyShapeGuard(limits);
}

void ReplyShapeGuard::Refuse(const char* what, std::int64_t limit) const {
    throw Failure(FormatMessage("Invalid SOAP response: %s exceeds the limit of %s",
                                {what, std::to_string(limit)}));
}

void ReplyShapeGuard::CountNode() {
    if (++nodes_ > limits_.nodes) Refuse("the number of elements and other nodes", limits_.nodes);
}

void ReplyShapeGuard::StartAttribute() {
    if (++attributes_ > limits_.attributesPerElement)
        Refuse("the number of attributes in one element", limits_.attributesPerElement);
    attrPrefix_.clear();
    nameLength_ = 0;
}

void ReplyShapeGuard::EndAttributeName() {
    // "xmlns" or "xmlns:prefix"; attrPrefix_ holds at most the first six bytes.
    if (attrPrefix_ == "xmlns" || attrPrefix_ == "xmlns:") {
        // A name such as "xmlnsa" is kept as "xmlnsa" and matches neither form, so it counts only
        // as an attribute.
        if (++namespaceDeclarations_ > limits_.namespaceDeclarationsPerElement)
            Refuse("the number of namespace declarations in one element",
                   limits_.namespaceDeclarationsPerElement);
    }
}

void ReplyShapeGuard::Feed(std::string_view chunk) {
    const char* p = chunk.data();
    const char* const end = p + chunk.size();
    auto nameByte = [this] {
        if (++nameLength_ > limits_.nameBytes) Refuse("the length of a name in bytes", static_cast<std::int64_t>(limits_.nameBytes));
    };
    auto tagByte = [this](std::size_t n) {
        tagBytes_ += n;
        if (tagBytes_ > limits_.startTagBytes)
            Refuse("the length of a start tag in bytes", static_cast<std::int64_t>(limits_.startTagBytes));
    };
    // The byte before the current one, taken before lastInTag_ is overwritten, so endStartTag can
    // tell "/>" (no depth change) from ">", even across a chunk boundary.
    char before = 0;
    auto endStartTag = [this, &before, &tagByte] {
        tagByte(1);  // the '>'
        if (before != '/') ++depth_;
        state_ = State::Text;
    };
    while (p < end) {
        // Checked before every byte, so once the depth is passed the rest of this chunk and all
        // later chunks are ignored.
        if (depth_ > limits_.parserDepth) return;
        const char c = *p;
        before = lastInTag_;
        lastInTag_ = c;
        switch (state_) {
        case State::Text: {
            // The bulk of a reply (a picture's Base64) is text: jump over it.
            const void* lt = std::memchr(p, '<', static_cast<std::size_t>(end - p));
            if (!lt) return;
            p = static_cast<const char*>(lt) + 1;
            state_ = State::Open;
            continue;
        }
        case State::Open:
            if (c == '/') {
                state_ = State::EndTag;
            } else if (c == '?') {
                CountNode();
                state_ = State::Pi;
                previous_ = 0;
            } else if (c == '!') {
                bang_.clear();
                state_ = State::Bang;
            } else {
                CountNode();
                tagBytes_ = 0;
                attributes_ = 0;
                namespaceDeclarations_ = 0;
                nameLength_ = 0;
                // The '<' was passed in Open, so the tag's byte count starts at one.
                tagBytes_ = 1;  // the '<'
                state_ = State::TagName;
                continue;  // this byte is the name's first
            }
            break;
        // bang_ grows while it is still a prefix of "--" or "[CDATA["; the first byte leaving
        // both, such as the D of "<!DOCTYPE", makes a declaration.
        case State::Bang:
            bang_ += c;
            if (bang_ == kCommentOpen) {
                CountNode();
                closeRun_ = 0;
                state_ = State::Comment;
            } else if (bang_ == kCdataOpen) {
                CountNode();
                closeRun_ = 0;
                state_ = State::Cdata;
            } else if (kCommentOpen.substr(0, bang_.size()) != bang_ &&
                       kCdataOpen.substr(0, bang_.size()) != bang_) {
                CountNode();
                quote_ = 0;
                subsetDepth_ = 0;
                state_ = State::Declaration;
                continue;  // this byte belongs to the declaration
            }
            break;
        case State::Comment:
            // The run is tested before it is updated, so "-->" ends the comment but the '>' of
            // "<!-->" does not.
            if (c == '>' && closeRun_ >= 2) state_ = State::Text;
            closeRun_ = c == '-' ? closeRun_ + 1 : 0;
            break;
        case State::Cdata:
            if (c == '>' && closeRun_ >= 2) state_ = State::Text;
            closeRun_ = c == ']' ? closeRun_ + 1 : 0;
            break;
        case State::Declaration:
            if (quote_) {
                if (c == quote_) quote_ = 0;
            } else if (c == '"' || c == '\'') {
                quote_ = c;
            } else if (c == '[') {
                ++subsetDepth_;
            } else if (c == ']') {
                if (subsetDepth_ > 0) --subsetDepth_;
            } else if (c == '>' && subsetDepth_ == 0) {
                state_ = State::Text;
            }
            break;
        case State::Pi:
            if (c == '>' && previous_ == '?') state_ = State::Text;
            previous_ = c;
            break;
        case State::EndTag:
            if (c == '>') {
                --depth_;
                state_ = State::Text;
            }
            break;
        case State::TagName:
            // The delimiter is not consumed: TagSpace sees it next.
            if (EndsName(c)) {
                state_ = State::TagSpace;
                continue;
            }
            nameByte();
            break;
        case State::TagSpace:
        case State::AttrAfterName:
            if (c == '>') {
                endStartTag();
                break;
            }
            if (c == '"' || c == '\'') {
                quote_ = c;
                state_ = State::AttrValue;
            } else if (!IsSpace(c) && c != '/' && c != '=') {
                StartAttribute();
                state_ = State::AttrName;
                continue;
            }
            break;
        case State::AttrName:
            if (EndsName(c)) {
                EndAttributeName();
                state_ = State::AttrAfterName;
                continue;
            }
            nameByte();
            if (attrPrefix_.size() < 6) attrPrefix_ += c;
            break;
        case State::AttrValue: {
            // The value up to and including its closing quote is added to tagBytes_ in one step;
            // without the quote in this chunk, the rest is counted and the state stays AttrValue.
            // lastInTag_ becomes the quote, so a '/' inside the value never reads as "/>".
            const void* q = std::memchr(p, quote_, static_cast<std::size_t>(end - p));
            const char* stop = q ? static_cast<const char*>(q) + 1 : end;
            tagByte(static_cast<std::size_t>(stop - p));
            p = stop;
            lastInTag_ = quote_;
            if (q) state_ = State::TagSpace;
            continue;
        }
        }
        // Each byte of a start tag counts toward startTagBytes here; the '>' was already counted
        // by endStartTag, which leaves the Text state, so it is not counted twice.
        if (InStartTag()) tagByte(1);
        ++p;
    }
}

void CheckReplyShape(std::string_view reply, ReplyShapeLimits limits) {
    ReplyShapeGuard guard(limits);
    guard.Feed(reply);
}

}  // namespace cheyuan
