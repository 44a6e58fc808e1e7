/*
 * Scans request XML once, from '<' to '<', and counts what a parser would build. It counts
 * elements, nesting depth, attributes and namespace declarations per start tag and in total, and
 * it measures the length of names and start tags. Comments, CDATA and processing instructions are
 * skipped whole, and end tags only lower the depth. Any spot that cannot be read as well-formed
 * ends the scan quietly, leaving the refusal to the parser. Each counter is checked as soon as it
 * grows, so Refuse throws before the scan goes past the offending tag.
 */
#include "request_shape.h"

#include <string>

#include "soap.h"

namespace cheyuan::demo {
namespace {

bool Blank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }
// A name runs up to whitespace, '=', '>' or '/', so the name in "a/>" is "a".
bool EndsName(char c) { return Blank(c) || c == '=' || c == '>' || c == '/'; }

[[noreturn]] void Refuse(const std::string& what) {
    throw SoapFault("Client", "请求结构超出限制 / request exceeds a structural limit: " + what);
}

bool IsNamespaceDeclaration(std::string_view name) {
    // Covers the default declaration "xmlns" and prefixed ones such as "xmlns:p". substr clamps
    // its length, so shorter names simply compare unequal.
    return name == "xmlns" || name.substr(0, 6) == "xmlns:";
}

}  // namespace

void CheckRequestShape(std::string_view xml, const RequestShapeLimits& limits) {
    const std::size_t n = xml.size();
    std::size_t elements = 0, depth = 0, namespaces = 0;
    std::size_t at = 0;
    while ((at = xml.find('<', at)) != std::string_view::npos) {
        std::string_view rest = xml.substr(at);
        // Markup that holds no element: skip it whole. When its end is missing the text is
        // malformed and the parser says so.
        auto skip_to = [&](std::string_view close) {
            // The search starts after the two opening characters of the markup. A missing end
            // returns false, and the caller then stops the whole scan.
            std::size_t end = xml.find(close, at + 2);
            if (end == std::string_view::npos) return false;
            at = end + close.size();
            return true;
        };
        if (rest.substr(0, 4) == "<!--") {
            if (!skip_to("-->")) return;
            continue;
        }
        if (rest.substr(0, 9) == "<![CDATA[") {
            if (!skip_to("]]>")) return;
            continue;
        }
        if (rest.substr(0, 2) == "<?") {
            if (!skip_to("?>")) return;
            continue;
        }
        if (rest.substr(0, 2) == "<!") return;  // a DTD: refused by the parser as soon as it is met
        if (rest.substr(0, 2) == "</") {
            // The depth never goes below 0, so a stray end tag cannot hide later nesting.
            if (depth > 0) --depth;
            if (!skip_to(">")) return;
            continue;
        }

        // A start tag: name, then attributes up to '>' or "/>".
        const std::size_t tag_start = at;
        std::size_t pos = at + 1;
        auto check_tag_size = [&] {
            // pos - tag_start counts bytes from the '<'. It is checked after whitespace and after
            // each attribute value, so many attributes or one long value are stopped early.
            if (pos - tag_start > limits.max_start_tag_bytes) {
                Refuse("start tag longer than " + std::to_string(limits.max_start_tag_bytes) + " bytes");
            }
        };
        auto read_name = [&] {
            std::size_t begin = pos;
            // The name limit is checked inside the loop, so scanning a huge name stops after
            // max_name_bytes + 1 bytes.
            while (pos < n && !EndsName(xml[pos])) {
                ++pos;
                if (pos - begin > limits.max_name_bytes) {
                    Refuse("name longer than " + std::to_string(limits.max_name_bytes) + " bytes");
                }
            }
            return xml.substr(begin, pos - begin);
        };
        read_name();
        if (++elements > limits.max_elements) {
            Refuse("more than " + std::to_string(limits.max_elements) + " elements");
        }
        std::size_t attributes = 0, declarations = 0;
        bool closed = false, empty = false;
        while (!closed) {
            while (pos < n && Blank(xml[pos])) ++pos;
            check_tag_size();
            if (pos >= n) return;
            if (xml[pos] == '>') {
                closed = true;
            } else if (xml[pos] == '/') {
                if (pos + 1 >= n || xml[pos + 1] != '>') return;
                closed = empty = true;
                ++pos;
            } else {
                std::string_view name = read_name();
                if (name.empty()) return;
                while (pos < n && Blank(xml[pos])) ++pos;
                if (pos >= n || xml[pos] != '=') return;
                ++pos;
                while (pos < n && Blank(xml[pos])) ++pos;
                if (pos >= n || (xml[pos] != '"' && xml[pos] != '\'')) return;
                // The value ends at the next quote of the same kind, so a '>' or the other quote
                // inside it does not end the tag.
                std::size_t close = xml.find(xml[pos], pos + 1);
                if (close == std::string_view::npos) return;
                pos = close + 1;
                check_tag_size();
                if (++attributes > limits.max_attributes_per_element) {
                    Refuse("more than " + std::to_string(limits.max_attributes_per_element) +
                           " attributes on one element");
                }
                // Declarations count against both the per-element limit and the whole-request
                // limit, on top of counting as attributes.
                if (IsNamespaceDeclaration(name)) {
                    if (++declarations > limits.max_namespace_declarations_per_element) {
                        Refuse("more than " + std::to_string(limits.max_namespace_declarations_per_element) +
                               " namespace declarations on one element");
                    }
                    if (++namespaces > limits.max_namespace_declarations) {
                        Refuse("more than " + std::to_string(limits.max_namespace_declarations) +
                               " namespace declarations");
                    }
                }
            }
        }
        at = pos + 1;
        // An empty-element tag adds no depth. With the default limit of 64, the 65th open element
        // nested inside the others is refused.
        if (!empty && ++depth > limits.max_depth) {
            Refuse("elements nested deeper than " + std::to_string(limits.max_depth));
        }
    }
}

}  // namespace cheyuan::demo
