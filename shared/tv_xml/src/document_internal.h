// Node calls of document.cpp, shared with the reader and the listing.
#pragma once
#include <string>

#include <tv_xml/tv_xml.h>

namespace tv_xml_detail
{
// Appends a node; false when memory is short. The texts are copied.
bool appendNode(tv_xml_t* doc, const std::string& name, unsigned int type, unsigned int depth, int closed,
                unsigned int line);
// Sets a node's content (a copy); false when memory is short.
bool setContent(tv_xml_t* doc, unsigned int node, const std::string& content);
char* copyText(const char* text);
} // namespace tv_xml_detail
