#pragma once
// A cheap, linear scan of an XML reply's markup that refuses shapes whose parsing cost
// grows faster than their size (libxml2's attribute handling is quadratic in the
// attributes of one start tag) before any parser sees them. It can be fed chunk by chunk
// as the bytes arrive.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace cheyuan {

// Far above anything a reply of this contract holds (a handful of elements, each start
// tag with a few attributes), far below where the work on them becomes noticeable.
struct ReplyShapeLimits {
    int attributesPerElement = 64;        // namespace declarations included
    int namespaceDeclarationsPerElement = 32;
    std::size_t startTagBytes = 64 * 1024;
    std::size_t nameBytes = 1024;
    std::int64_t nodes = 10000;           // elements, comments, CDATA sections, PIs
    // libxml2 ends a document nested deeper than this itself (without XML_PARSE_HUGE),
    // before it reads on: past it the scan has nothing left to guard and stops looking.
    int parserDepth = 256;
};

// The failure text for one broken limit: "Invalid SOAP response: <what> exceeds the
// limit of <n>".
class ReplyShapeGuard {
public:
    explicit ReplyShapeGuard(ReplyShapeLimits limits = {});

    // Scans the next bytes of the reply. Raises Failure naming the limit that is broken.
    void Feed(std::string_view chunk);
    // Forgets everything fed so far (a new reply begins).
    void Restart();

private:
    enum class State {
        Text,           // character data: skipped to the next '<'
        Open,           // just after '<'
        Bang,           // "<!" seen: comment, CDATA or a declaration follows
        Comment,        // inside <!-- ... -->
        Cdata,          // inside <![CDATA[ ... ]]>
        Declaration,    // <!DOCTYPE ...>, with its internal subset
        Pi,             // inside <? ... ?>
        EndTag,         // inside </ ... >
        TagName,        // the element name of a start tag
        TagSpace,       // between attributes
        AttrName,       // an attribute name
        AttrAfterName,  // between a name and its '='
        AttrValue,      // inside a quoted value
    };
    [[noreturn]] void Refuse(const char* what, std::int64_t limit) const;
    void CountNode();
    bool InStartTag() const { return state_ >= State::TagName; }
    void StartAttribute();
    void EndAttributeName();

    ReplyShapeLimits limits_;
    State state_ = State::Text;
    std::string bang_;           // the characters after "<!" until the kind is known
    int closeRun_ = 0;           // '-' or ']' seen in a row while looking for the end
    char quote_ = 0;             // the quote of the value or literal being read
    int subsetDepth_ = 0;        // '[' nesting inside a declaration
    std::size_t nameLength_ = 0;
    std::size_t tagBytes_ = 0;
    std::string attrPrefix_;     // the first bytes of the attribute name, to see "xmlns"
    int attributes_ = 0;
    int namespaceDeclarations_ = 0;
    std::int64_t nodes_ = 0;
    char previous_ = 0;          // in a PI: the character before, to find "?>"
    char lastInTag_ = 0;         // the last byte of a start tag before '>', to see "/>"
    int depth_ = 0;
};

// The whole-buffer form: raises what Feed would for the complete reply.
void CheckReplyShape(std::string_view reply, ReplyShapeLimits limits = {});

}  // namespace cheyuan
