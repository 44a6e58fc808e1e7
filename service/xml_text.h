#pragma once
// Writing libxml2 nodes out as text, shared by the request writer and the reply reader.
#include <libxml/tree.h>

#include <string>

namespace cheyuan {

// The node as libxml2's UTF-8 serialiser writes it (non-ASCII characters stay
// characters, not references), without an XML declaration. Raises std::bad_alloc when
// libxml2 runs out of memory.
std::string SerializeNode(xmlDoc* doc, xmlNode* node);

}  // namespace cheyuan
