// The XML reader: one pass over the text into the node list, with its own stack for
// nesting, length limits and syntax errors naming their line.
#include <cctype>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

#include "document_internal.h"

using tv_xml_detail::appendNode;
using tv_xml_detail::setContent;

namespace
{
// Turns a file, stream or text into document nodes. The load functions reset the record, bring the
// whole input into one string within the size limit and hand it to parse, which runs a Reader over
// it. The Reader takes bytes through get and unget, which also keep the document's current line,
// and appends nodes as it meets names and attributes; an element's content is stored when it
// closes. Syntax errors write their text and line into the document and unwind by exception to
// parse, which returns -1. Nodes read before an error stay in the document until it is cleared.
constexpr int kEnd = -1;

// Carries nothing: fail has put the text and the line into the document before it throws.
struct SyntaxError
{
};

// One pass over the input. Open elements live on a heap stack, so nesting depth
// never reaches the thread's stack.
class Reader
{
public:
    // The input is held by reference and must outlive the reader.
    Reader(tv_xml_t* doc, const std::string& input, bool keepLong)
        : m_doc(doc)
        , m_input(input)
        , m_keepLong(keepLong)
    {
    }

    // Handles the text outside root elements, which is dropped. Several roots may follow one
    // another, and an input with none is still a success.
    void run()
    {
        for (;;)
        {
            int c = get();
            if (c == kEnd)
            {
                return;
            }
            if (c == '\\')
            {
                // The escaped character is ignored like any other text out here.
                if (get() == kEnd)
                {
                    return;
                }
                continue;
            }
            if (c != '<')
            {
                continue;
            }
            c = get();
            if (c == '!')
            {
                skipComment();
                continue;
            }
            if (c == '/')
            {
                fail("XMLERR: Element not opened.");
            }
            // The character belongs to the element's name, or is the end of input, which
            // openElement then reports.
            unget(c);
            readElements();
        }
    }

private:
    // An element whose closing tag has not been read yet. Its text gathers here and reaches the
    // document in closeElement.
    struct Open
    {
        unsigned int node;
        std::string name;
        std::string content;
        bool full = false; // content cut at the limit: the rest is dropped
        bool escaped = false;
    };

    int get()
    {
        if (m_pos >= m_input.size())
        {
            ++m_pos; // an unget after the end stays past it
            return kEnd;
        }
        // Going through unsigned char keeps bytes from 128 up positive, so none of them equals
        // kEnd.
        const int c = static_cast<unsigned char>(m_input[m_pos++]);
        if (c == '\n')
        {
            ++m_doc->line;
        }
        return c;
    }

    // Takes back the character that get returned last; it must be that one, or the line count goes
    // wrong.
    void unget(int c)
    {
        --m_pos;
        if (c == '\n')
        {
            --m_doc->line;
        }
    }

    // The text is cut to fit the error field, with its terminating null. The format attribute
    // counts from 2 because the object itself is argument 1.
    [[noreturn]] void fail(const char* format, ...) __attribute__((format(printf, 2, 3)))
    {
        va_list args;
        va_start(args, format);
        vsnprintf(m_doc->error, sizeof m_doc->error, format, args);
        va_end(args);
        m_doc->error_line = m_doc->line;
        throw SyntaxError {};
    }

    static bool blank(int c) { return c != kEnd && isspace(c) != 0; }

    // Entered after "<!", whatever follows it, so a DOCTYPE is skipped the same way. A plain ">"
    // does not end it: only "-->" or "!>" does.
    void skipComment()
    {
        int before = 0;
        int last = 0;
        for (;;)
        {
            const int c = get();
            if (c == kEnd)
            {
                fail("XMLERR: Comment not closed.");
            }
            if (c == '>' && ((before == '-' && last == '-') || last == '!'))
            {
                return;
            }
            before = last;
            last = c;
        }
    }

    void addNode(const std::string& name, unsigned int type, unsigned int depth, int closed)
    {
        if (!appendNode(m_doc, name, type, depth, closed, m_doc->line))
        {
            fail("XMLERR: Memory error.");
        }
    }

    void store(unsigned int node, const std::string& content)
    {
        if (!setContent(m_doc, node, content))
        {
            fail("XMLERR: Memory error.");
        }
    }

    // Reads one element and everything inside it; returns once it is closed.
    void readElements()
    {
        // Handles one character per turn, or one whole tag. A child's opening is only flagged here
        // and done at the top of the next turn, so nesting uses this vector and no recursion.
        std::vector<Open> stack;
        bool opening = true;
        while (!stack.empty() || opening)
        {
            if (opening)
            {
                opening = false;
                if (!openElement(stack))
                {
                    continue; // empty element, already closed
                }
            }
            // Fetched anew each turn, since a push may move the stack's storage and a pop removes
            // its top.
            Open& open = stack.back();
            const int c = get();
            if (c == kEnd)
            {
                fail("XMLERR: End of file and some elements were not closed.");
            }
            if (c == '<' && !open.escaped)
            {
                const int next = get();
                if (next == '/')
                {
                    closeElement(stack);
                }
                else if (next == '!')
                {
                    skipComment();
                }
                else
                {
                    // The first character of the child's name goes back for openElement to read.
                    unget(next);
                    // Only the text after the last child is the parent's content.
                    open.content.clear();
                    open.full = false;
                    opening = true;
                }
                continue;
            }
            // A backslash escapes the next character unless it is escaped itself: after one
            // backslash "<" is text, after two it opens a tag. The backslashes stay in the
            // content. This runs before the check for a full content, so escapes still count in
            // text that is being dropped.
            open.escaped = c == '\\' && !open.escaped;
            if (open.full)
            {
                continue;
            }
            // Tested before the character is added, so exactly TV_XML_MAXSIZE characters fit and
            // the next one fails or starts the cut.
            if (open.content.size() == TV_XML_MAXSIZE)
            {
                if (!m_keepLong)
                {
                    fail("XMLERR: String overflow.");
                }
                open.full = true;
                continue;
            }
            open.content.push_back(static_cast<char>(c));
        }
    }

    // Reads "<name ...>" after its "<"; false when the element is empty (<a/>).
    bool openElement(std::vector<Open>& stack)
    {
        // The number of open elements is the new one's depth: 0 for a root, and at most
        // TV_XML_MAXDEPTH - 1.
        const auto depth = static_cast<unsigned int>(stack.size());
        if (depth >= TV_XML_MAXDEPTH)
        {
            fail("XMLERR: Max recursion level reached");
        }
        std::string name;
        int c;
        for (;;)
        {
            c = get();
            if (c == kEnd)
            {
                fail("XMLERR: End of file and some elements were not closed.");
            }
            if (blank(c) || c == '>')
            {
                break;
            }
            if (name.size() == TV_XML_MAXSIZE)
            {
                fail("XMLERR: String overflow.");
            }
            name.push_back(static_cast<char>(c));
        }
        bool empty = false;
        // A slash does not end a name, so <a/> is read as "a/" and the slash is taken off here.
        if (c == '>' && !name.empty() && name.back() == '/')
        {
            name.pop_back();
            empty = true;
        }
        // The index the next append will use. It is kept because attributes are appended behind
        // the element before it is closed.
        const unsigned int node = m_doc->count;
        addNode(name, TV_XML_ELEM, depth, 0);
        if (blank(c))
        {
            empty = readAttributes(node, depth);
        }
        if (empty)
        {
            // An empty element gets an empty text, not null; null remains the mark of an element
            // without stored content.
            store(node, "");
            m_doc->closed[node] = 1;
            return false;
        }
        stack.push_back(Open {node, std::move(name), {}});
        return true;
    }

    void closeElement(std::vector<Open>& stack)
    {
        Open& open = stack.back();
        std::string closing;
        for (;;)
        {
            const int c = get();
            if (c == kEnd)
            {
                fail("XMLERR: End of file and some elements were not closed.");
            }
            if (c == '>')
            {
                break;
            }
            if (closing.size() == TV_XML_MAXSIZE)
            {
                fail("XMLERR: String overflow.");
            }
            closing.push_back(static_cast<char>(c));
        }
        // The names must match exactly: "</a >" does not close a, because the blank is part of
        // what was read.
        if (closing != open.name)
        {
            fail("XMLERR: Element '%s' not closed.", open.name.c_str());
        }
        // Must come before the pop, which destroys the content and the name that open refers to.
        store(open.node, open.content);
        m_doc->closed[open.node] = 1;
        stack.pop_back();
        if (!stack.empty())
        {
            // The parent's text starts over behind its child: in <a>text<b>x</b>tail</a> the
            // content of a is "tail".
            stack.back().content.clear();
            stack.back().full = false;
            stack.back().escaped = false;
        }
    }

    int getInAttribute()
    {
        const int c = get();
        if (c == kEnd)
        {
            fail("XMLERR: End of file while reading an attribute.");
        }
        return c;
    }

    // Attributes are the newest nodes while their element's tag is being read, so everything
    // behind the element is one of its attributes.
    bool definedBefore(unsigned int element, const std::string& name) const
    {
        for (unsigned int i = element + 1; i < m_doc->count; ++i)
        {
            if (name == m_doc->names[i])
            {
                return true;
            }
        }
        return false;
    }

    // After the blank that follows the name; true for an empty element ("/").
    bool readAttributes(unsigned int element, unsigned int depth)
    {
        unsigned int count = 0;
        for (;;)
        {
            int c = getInAttribute();
            while (blank(c))
            {
                c = getInAttribute();
            }
            if (c == '>')
            {
                return false;
            }
            if (c == '/')
            {
                return endsEmpty();
            }
            std::string name;
            while (c != '=')
            {
                // The "=" must follow the name directly: "x =''" fails here, while blanks after
                // the "=" are skipped below.
                if (blank(c) || c == '>' || c == '/')
                {
                    fail("XMLERR: Attribute '%s' has no value.", name.c_str());
                }
                if (name.size() == TV_XML_MAXSIZE)
                {
                    fail("XMLERR: Overflow attempt at attribute '%.20s'.", name.c_str());
                }
                name.push_back(static_cast<char>(c));
                c = getInAttribute();
            }
            if (definedBefore(element, name))
            {
                fail("XMLERR: Attribute '%s' already defined.", name.c_str());
            }
            // Plain get here, so an input that ends after "=" is reported as a missing quote and
            // not as an end of file.
            c = get();
            while (blank(c))
            {
                c = get();
            }
            if (c != '"' && c != '\'')
            {
                fail("XMLERR: Attribute '%s' not followed by a \" or '.", name.c_str());
            }
            const int quote = c;
            std::string value;
            for (c = getInAttribute(); c != quote; c = getInAttribute())
            {
                // A ">" is refused inside a value, so a forgotten quote is noticed at the end of
                // the tag. Line breaks and the other kind of quote are accepted.
                if (c == '>')
                {
                    fail("XMLERR: Attribute '%s' not closed.", name.c_str());
                }
                if (value.size() == TV_XML_MAXSIZE)
                {
                    fail("XMLERR: Overflow attempt at attribute '%.20s'.", name.c_str());
                }
                value.push_back(static_cast<char>(c));
            }
            const unsigned int node = m_doc->count;
            addNode(name, TV_XML_ATTR, depth, 1);
            store(node, value);
            ++count;
            c = getInAttribute();
            if (c == '>')
            {
                return false;
            }
            if (c == '/')
            {
                return endsEmpty();
            }
            if (!blank(c))
            {
                fail("XMLERR: Bad attribute closing for '%s'='%s'.", name.c_str(), value.c_str());
            }
            // Checked only after a blank, when another attribute could follow. The 49th may be
            // followed directly by ">" or "/", but not by a blank.
            if (count == TV_XML_MAXATTRS)
            {
                fail("XMLERR: Too many attributes.");
            }
        }
    }

    // "/" ends the list; the ">" after it goes with it.
    bool endsEmpty()
    {
        const int c = get();
        if (c != '>')
        {
            // Without a ">" the element is closed all the same, and the character is left for
            // whoever reads next.
            unget(c);
        }
        return true;
    }

    tv_xml_t* m_doc;
    const std::string& m_input;
    bool m_keepLong;
    size_t m_pos = 0;
};

// Overwrites the record without looking at it, so it may be uninitialised; pointers it held are
// not freed.
void reset(tv_xml_t* doc)
{
    memset(doc, 0, sizeof(*doc));
    doc->line = 1;
}

void setError(tv_xml_t* doc, const char* format, const char* arg)
{
    snprintf(doc->error, sizeof doc->error, format, arg);
    doc->error_line = doc->line;
}

// Both exceptions end here: SyntaxError has its message already, while bad_alloc, thrown by the
// reader's strings and its stack, gets one now.
int parse(tv_xml_t* doc, const std::string& input, bool keepLong)
{
    try
    {
        Reader(doc, input, keepLong).run();
        return 0;
    }
    catch (const SyntaxError&)
    {
        return -1;
    }
    catch (const std::bad_alloc&)
    {
        setError(doc, "%s", "XMLERR: Memory error.");
        return -1;
    }
}

// Repeats the value of TV_XML_MAXINPUT as text; the two must change together.
constexpr const char* kTooLarge = "XMLERR: Input larger than 1048576 bytes.";

// Whole input, at most the limit; false when there is more or a read fails.
bool readAll(FILE* file, std::string& out, bool& tooLarge)
{
    char chunk[8192];
    size_t got;
    while ((got = fread(chunk, 1, sizeof chunk, file)) > 0)
    {
        // Tested before appending, so the string never grows past the limit.
        if (out.size() + got > TV_XML_MAXINPUT)
        {
            tooLarge = true;
            return false;
        }
        out.append(chunk, got);
    }
    return ferror(file) == 0;
}

// Leaves the file open; the callers close it.
int loadFile(FILE* file, tv_xml_t* doc, bool keepLong)
{
    std::string input;
    bool tooLarge = false;
    bool read = false;
    try
    {
        read = readAll(file, input, tooLarge);
    }
    catch (const std::bad_alloc&)
    {
        setError(doc, "%s", "XMLERR: Memory error.");
        return -1;
    }
    if (!read)
    {
        setError(doc, "%s", tooLarge ? kTooLarge : "XMLERR: Read error.");
        return -1;
    }
    return parse(doc, input, keepLong);
}
} // namespace

int tv_xml_load_file_ex(const char* path, tv_xml_t* doc, int keep_long_content)
{
    reset(doc);
    // O_CLOEXEC keeps the descriptor from passing to programs the process starts.
    const int fd = open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0)
    {
        setError(doc, "XMLERR: File '%s' not found.", path);
        return -2;
    }
    FILE* file = fdopen(fd, "r");
    if (file == nullptr)
    {
        // Without a stream nothing else owns the descriptor, so it is closed here; afterwards
        // fclose does it.
        close(fd);
        setError(doc, "XMLERR: File '%s' not found.", path);
        return -2;
    }
    const int result = loadFile(file, doc, keep_long_content != 0);
    fclose(file);
    return result;
}

int tv_xml_load_file(const char* path, tv_xml_t* doc)
{
    return tv_xml_load_file_ex(path, doc, 0);
}

int tv_xml_load_text_ex(const char* text, tv_xml_t* doc, int keep_long_content)
{
    reset(doc);
    // Looks at no more than one byte past the limit, however long the text is.
    if (strnlen(text, TV_XML_MAXINPUT + 1) > TV_XML_MAXINPUT)
    {
        setError(doc, "%s", kTooLarge);
        return -1;
    }
    // Covers the copy into a string, which is made before parse and its own handlers are entered.
    try
    {
        return parse(doc, std::string(text), keep_long_content != 0);
    }
    catch (const std::bad_alloc&)
    {
        setError(doc, "%s", "XMLERR: Memory error.");
        return -1;
    }
}

int tv_xml_load_text(const char* text, tv_xml_t* doc)
{
    return tv_xml_load_text_ex(text, doc, 0);
}

int tv_xml_load_stream(FILE* file, tv_xml_t* doc)
{
    reset(doc);
    const int result = loadFile(file, doc, false);
    fclose(file);
    return result;
}
