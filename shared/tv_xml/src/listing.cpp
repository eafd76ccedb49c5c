// Walks of a read XML document: child elements, attributes, contents, as null-ended arrays.
#include <cstdlib>
#include <cstring>

#include "document_internal.h"

using tv_xml_detail::copyText;

namespace
{
// Null-terminated array of copies of up to `count` texts; false when memory is short.
bool copyArray(char* const* texts, unsigned int count, char**& out)
{
    // Zeroed with one slot extra, so the array is null-terminated at every moment. It is handed
    // out before it is filled, so after a failed copy the caller can still free what was made.
    out = static_cast<char**>(calloc(count + 1, sizeof(char*)));
    if (out == nullptr)
    {
        return false;
    }
    for (unsigned int i = 0; i < count; ++i)
    {
        if ((out[i] = copyText(texts[i])) == nullptr)
        {
            return false;
        }
    }
    return true;
}

void freeArray(char** array)
{
    if (array == nullptr)
    {
        return;
    }
    for (char** item = array; *item != nullptr; ++item)
    {
        free(*item);
    }
    free(array);
}

// Also takes a half-built entry: makeEntry zeroes the node first, and free and freeArray accept
// null.
void freeNode(tv_xml_node_t* node)
{
    free(node->element);
    free(node->content);
    freeArray(node->attributes);
    freeArray(node->values);
    free(node);
}

// Entry for the element at `index`, with the attributes that follow it.
tv_xml_node_t* makeEntry(const tv_xml_t* doc, unsigned int index)
{
    auto* node = static_cast<tv_xml_node_t*>(calloc(1, sizeof(tv_xml_node_t)));
    if (node == nullptr)
    {
        return nullptr;
    }
    node->key = index;
    node->element = copyText(doc->names[index]);
    bool ok = node->element != nullptr;
    if (ok && doc->contents[index] != nullptr)
    {
        ok = (node->content = copyText(doc->contents[index])) != nullptr;
    }
    unsigned int attrs = 0;
    // Counts the run of attributes right behind the element; they share its depth. For <a x='1'
    // y='2'/> the nodes are a, x, y, so the entry at 0 gets 2 attributes. An attribute whose value
    // was not stored ends the run.
    for (unsigned int i = index + 1; i < doc->count && doc->types[i] == TV_XML_ATTR
                                     && doc->depths[i] == doc->depths[index] && doc->names[i] != nullptr
                                     && doc->contents[i] != nullptr;
         ++i)
    {
        ++attrs;
    }
    if (ok && attrs > 0)
    {
        // Both copies start at the same node and have the same length, so values[i] belongs to
        // attributes[i].
        ok = copyArray(doc->names + index + 1, attrs, node->attributes)
             && copyArray(doc->contents + index + 1, attrs, node->values);
    }
    if (!ok)
    {
        freeNode(node);
        return nullptr;
    }
    return node;
}
} // namespace

// Scans forward from the parent and picks elements one level deeper. In <a><x/><y><z/></y></a><b/>
// the depths are 0, 1, 1, 2, 0: for a it takes x and y, passes over z and stops at b.
tv_xml_node_t** tv_xml_child_elements(const tv_xml_t* doc, const tv_xml_node_t* parent)
{
    unsigned int depth = 0;
    unsigned int first = 0;
    if (parent != nullptr)
    {
        if (parent->key >= doc->count)
        {
            return nullptr;
        }
        depth = doc->depths[parent->key] + 1;
        first = parent->key + 1;
    }
    tv_xml_node_t** list = nullptr;
    unsigned int size = 0;
    for (unsigned int i = first; i < doc->count; ++i)
    {
        // Attributes must be skipped before the depth test: the parent's own have the parent's
        // depth and would end the walk at once.
        if (doc->types[i] != TV_XML_ELEM)
        {
            continue;
        }
        if (parent != nullptr && doc->depths[i] < depth)
        {
            break; // end of the parent's subtree
        }
        if (doc->depths[i] != depth || doc->names[i] == nullptr)
        {
            continue;
        }
        // Two more than the size: the new entry and the terminating null.
        auto** grown = static_cast<tv_xml_node_t**>(realloc(list, (size + 2) * sizeof(tv_xml_node_t*)));
        tv_xml_node_t* entry = grown != nullptr ? makeEntry(doc, i) : nullptr;
        // A successful realloc has already released the old block, so the new one is adopted even
        // when the entry failed, and terminated so that it can be freed.
        if (grown != nullptr)
        {
            list = grown;
            list[size] = nullptr;
        }
        if (entry == nullptr)
        {
            tv_xml_free_nodes(list);
            return nullptr;
        }
        list[size++] = entry;
        list[size] = nullptr;
    }
    return list;
}

// The result points into the node and dies with tv_xml_free_nodes.
const char* tv_xml_node_attribute(const tv_xml_node_t* node, const char* name)
{
    if (node == nullptr || node->attributes == nullptr || name == nullptr)
    {
        return nullptr;
    }
    for (unsigned int i = 0; node->attributes[i] != nullptr; ++i)
    {
        if (strcmp(node->attributes[i], name) == 0)
        {
            return node->values[i];
        }
    }
    return nullptr;
}

void tv_xml_free_nodes(tv_xml_node_t** nodes)
{
    if (nodes == nullptr)
    {
        return;
    }
    for (tv_xml_node_t** node = nodes; *node != nullptr; ++node)
    {
        freeNode(*node);
    }
    free(nodes);
}
