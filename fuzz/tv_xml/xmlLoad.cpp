// XML text from outside (configuration files) read, then walked level by level.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include <tv_xml/tv_xml.h>

namespace
{
// Fetches the children of parent, a null parent standing for the top level, and recurses into each
// before freeing the list. At depth 64 the list is still fetched and freed, but not entered, which
// bounds the recursion.
void walk(const tv_xml_t* doc, const tv_xml_node_t* parent, int depth)
{
    tv_xml_node_t** nodes = tv_xml_child_elements(doc, parent);
    for (tv_xml_node_t** node = nodes; nodes != nullptr && *node != nullptr && depth < 64; ++node)
    {
        tv_xml_node_attribute(*node, "name");
        walk(doc, *node, depth + 1);
    }
    tv_xml_free_nodes(nodes);
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string text(reinterpret_cast<const char*>(data), size);
    tv_xml_t doc {};
    if (tv_xml_load_text(text.c_str(), &doc) == 0)
    {
        walk(&doc, nullptr, 0);
    }
    // Runs after a failed load too; doc was zeroed beforehand.
    tv_xml_clear(&doc);
    char** items = TV_StrSplitChar(' ', text.c_str(), 5);
    for (char** item = items; items != nullptr && *item != nullptr; ++item)
    {
        // Each piece is freed before the array that holds them.
        free(*item);
    }
    free(items);
    return 0;
}
