#pragma once
// Structural limits on a request's XML, checked in one linear pass before the XML parser
// sees it: the parser's work on attributes and namespaces grows faster than the text, so
// a request that is within these limits costs time in proportion to its size.
#include <cstddef>
#include <string_view>

namespace cheyuan::demo {

struct RequestShapeLimits {
    std::size_t max_attributes_per_element = 64;
    std::size_t max_namespace_declarations_per_element = 32;
    std::size_t max_namespace_declarations = 64;  // in the whole request
    std::size_t max_start_tag_bytes = 16 * 1024;
    std::size_t max_name_bytes = 256;
    std::size_t max_elements = 10000;
    std::size_t max_depth = 64;
};

// Throws SoapFault ("Client") naming the first limit the text exceeds. Text that is not
// well-formed is left to the parser, which refuses it; the scan never reads past the end.
void CheckRequestShape(std::string_view xml, const RequestShapeLimits& limits = {});

}  // namespace cheyuan::demo
