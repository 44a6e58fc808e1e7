/*
 * Turns one libxml2 node into a std::string by dumping it into an in-memory output buffer, with no
 * XML declaration in front.
 */
#include "service/xml_text.h"

#include <libxml/xmlsave.h>

#include <memory>
#include <new>

namespace cheyuan {

std::string SerializeNode(xmlDoc* doc, xmlNode* node) {
    std::unique_ptr<xmlOutputBuffer, decltype(&xmlOutputBufferClose)> out(xmlAllocOutputBuffer(nullptr),
                                                                          &xmlOutputBufferClose);
    if (!out) throw std::bad_alloc();
    // Level 0 and format 0: no indentation and no added line breaks.
    xmlNodeDumpOutput(out.get(), doc, node, 0, 0, "UTF-8");
    xmlOutputBufferFlush(out.get());
    if (out->error) throw std::bad_alloc();
    return std::string(reinterpret_cast<const char*>(xmlOutputBufferGetContent(out.get())),
                       xmlOutputBufferGetSize(out.get()));
}

}  // namespace cheyuan
