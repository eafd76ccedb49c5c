// The XML reader of tv_xml/src, for the daemon clients and its fuzzer.
#pragma once
// The daemons' own XML reader: a simple subset of XML read into a flat list of
// element and attribute nodes, walked level by level. It is not a general XML
// parser: there is no declaration, no entity decoding, no CDATA.
#include <cstdio>

#define TV_XML_ELEM 1
#define TV_XML_ATTR 0
#define TV_XML_MAXSIZE 20480       // longest name, content or attribute text
#define TV_XML_MAXATTRS 49
#define TV_XML_MAXDEPTH 1024
#define TV_XML_MAXINPUT 1048576    // whole input, in bytes
#define TV_XML_ERRSIZE 128

// A caller-owned document. Nodes are in document order: an element, then its
// attributes (same depth), then its children. Loads reset the record without
// freeing it, so a loaded document is cleared before it is loaded again.
typedef struct tv_xml_t
{
    unsigned int count;      // nodes
    unsigned int capacity;
    char** names;
    char** contents;         // element content or attribute value; null until set
    unsigned int* types;     // TV_XML_ELEM or TV_XML_ATTR
    unsigned int* depths;    // 0 for root elements
    int* closed;
    unsigned int* lines;     // where each node was created
    char error[TV_XML_ERRSIZE];
    unsigned int error_line;
    unsigned int line;       // current line, from 1
} tv_xml_t;

// One element of a listing, with copies of its texts.
typedef struct tv_xml_node_t
{
    unsigned int key;        // node index in the document
    char* element;
    char* content;           // null when the element has none
    char** attributes;       // null-terminated, null when none
    char** values;
} tv_xml_node_t;

// 0, -1 syntax error, -2 the file cannot be opened.
int tv_xml_load_file(const char* path, tv_xml_t* doc);
int tv_xml_load_file_ex(const char* path, tv_xml_t* doc, int keep_long_content);
int tv_xml_load_text(const char* text, tv_xml_t* doc);
int tv_xml_load_text_ex(const char* text, tv_xml_t* doc, int keep_long_content);
// Closes the file.
int tv_xml_load_stream(FILE* file, tv_xml_t* doc);
void tv_xml_clear(tv_xml_t* doc);

// Root elements (null parent) or the parent's child elements; null when none.
tv_xml_node_t** tv_xml_child_elements(const tv_xml_t* doc, const tv_xml_node_t* parent);
const char* tv_xml_node_attribute(const tv_xml_node_t* node, const char* name);
void tv_xml_free_nodes(tv_xml_node_t** nodes);

// Splits at each separator not preceded by a backslash (the backslash is
// dropped); the last of at most max items keeps the rest. Null for a null text,
// a max of 0 or of all bits set, or when memory is short.
char** TV_StrSplitChar(char separator, const char* text, unsigned int max);
