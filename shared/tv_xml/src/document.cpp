// The XML document's node arrays: growth, copied texts, content, and the clear.
#include <cstdlib>
#include <cstring>

#include "document_internal.h"

namespace tv_xml_detail
{
namespace
{
// Stores nodes in parallel arrays, so one index selects a node's name, content, type, depth,
// closed flag and line. The arrays double when full, and a node counts only once its name has been
// copied. A failed realloc leaves the old array in place and still owned by the document, so the
// clear can release it after a failure. Contents start null and are set later by index.
template<typename T>
bool grow(T*& array, unsigned int capacity)
{
    auto* grown = static_cast<T*>(realloc(array, capacity * sizeof(T)));
    if (grown == nullptr)
    {
        return false;
    }
    array = grown;
    return true;
}
} // namespace

char* copyText(const char* text)
{
    const size_t length = strlen(text);
    auto* out = static_cast<char*>(malloc(length + 1));
    if (out != nullptr)
    {
        memcpy(out, text, length + 1);
    }
    return out;
}

bool appendNode(tv_xml_t* doc, const std::string& name, unsigned int type, unsigned int depth, int closed,
                unsigned int line)
{
    if (doc->count == doc->capacity)
    {
        const unsigned int capacity = doc->capacity == 0 ? 32 : doc->capacity * 2;
        // Each array is grown on its own; the capacity moves only once all have.
        if (!grow(doc->names, capacity) || !grow(doc->contents, capacity) || !grow(doc->types, capacity)
            || !grow(doc->depths, capacity) || !grow(doc->closed, capacity) || !grow(doc->lines, capacity))
        {
            return false;
        }
        doc->capacity = capacity;
    }
    char* copy = copyText(name.c_str());
    if (copy == nullptr)
    {
        return false;
    }
    // The count moves only after the copy succeeded, so the clear never meets a node without a
    // name.
    const unsigned int node = doc->count++;
    doc->names[node] = copy;
    doc->contents[node] = nullptr;
    doc->types[node] = type;
    doc->depths[node] = depth;
    doc->closed[node] = closed;
    doc->lines[node] = line;
    return true;
}

bool setContent(tv_xml_t* doc, unsigned int node, const std::string& content)
{
    char* copy = copyText(content.c_str());
    if (copy == nullptr)
    {
        return false;
    }
    // The old content goes only once the new copy exists; on failure the node keeps what it had.
    free(doc->contents[node]);
    doc->contents[node] = copy;
    return true;
}
} // namespace tv_xml_detail

void tv_xml_clear(tv_xml_t* doc)
{
    for (unsigned int i = 0; i < doc->count; ++i)
    {
        free(doc->names[i]);
        free(doc->contents[i]);
    }
    free(doc->names);
    free(doc->contents);
    free(doc->types);
    free(doc->depths);
    free(doc->closed);
    free(doc->lines);
    // Zeroed pointers and count make a second clear harmless and leave the record ready for a
    // load.
    memset(doc, 0, sizeof(*doc));
    doc->line = 1;
}
