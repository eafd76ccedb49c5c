// Tests of the XML reader: errors with their line, nesting and listings, attributes,
// content rules, comments, entities kept as text, length limits.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <climits>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include <pthread.h>
#include <unistd.h>

#include <tv_xml/tv_xml.h>

using ::testing::ElementsAre;
using ::testing::StrEq;

namespace
{
// Drives the reader through its public calls and checks return values, error texts, nodes and
// listings. Doc and Listing release what the library allocated when a test's scope ends, also
// after a failed assertion or a failed load. Syntax errors run as a parameterized table, and
// content rules and splitting as tables inside one test. The file tests share a fixture with a
// temporary file, and the nesting limit is tried on a thread with a small stack.
struct Doc
{
    tv_xml_t xml {};
    ~Doc() { tv_xml_clear(&xml); }
};

// Owns a listing and accepts null, the result for no elements. The entries hold copies, so it does
// not matter whether it or its Doc is destroyed first.
struct Listing
{
    tv_xml_node_t** nodes;
    explicit Listing(tv_xml_node_t** n)
        : nodes(n)
    {
    }
    ~Listing() { tv_xml_free_nodes(nodes); }
    std::vector<std::string> names() const
    {
        std::vector<std::string> out;
        for (auto** n = nodes; n != nullptr && *n != nullptr; ++n)
        {
            out.emplace_back((*n)->element);
        }
        return out;
    }
};

// Takes ownership: frees each item and then the array while copying them out. A null array gives
// an empty vector.
std::vector<std::string> takeArray(char** array)
{
    std::vector<std::string> out;
    for (char** item = array; array != nullptr && *item != nullptr; ++item)
    {
        out.emplace_back(*item);
        free(*item);
    }
    free(array);
    return out;
}

// Only reads, for arrays that still belong to a listing's node.
std::vector<std::string> copyArray(char** array)
{
    std::vector<std::string> out;
    for (char** item = array; array != nullptr && *item != nullptr; ++item)
    {
        out.emplace_back(*item);
    }
    return out;
}

// For 2 levels this gives "<e><e>x</e></e>".
std::string nested(int levels)
{
    std::string text;
    for (int i = 0; i < levels; ++i)
    {
        text += "<e>";
    }
    text += "x";
    for (int i = 0; i < levels; ++i)
    {
        text += "</e>";
    }
    return text;
}

// The line is the one the reader had reached when it gave up, which need not be where the element
// began.
struct ErrorCase
{
    const char* input;
    const char* error;
    unsigned int line;
};

class XmlErrors : public ::testing::TestWithParam<ErrorCase>
{
};

TEST_P(XmlErrors, StopWithTheirTextAndLine)
{
    Doc doc;
    EXPECT_EQ(tv_xml_load_text(GetParam().input, &doc.xml), -1);
    EXPECT_STREQ(doc.xml.error, GetParam().error);
    EXPECT_EQ(doc.xml.error_line, GetParam().line);
}

INSTANTIATE_TEST_SUITE_P(
    Syntax,
    XmlErrors,
    ::testing::Values(
        ErrorCase {"<a></b>", "XMLERR: Element 'a' not closed.", 1},
        ErrorCase {"</a>", "XMLERR: Element not opened.", 1},
        ErrorCase {"<a x=1>", "XMLERR: Attribute 'x' not followed by a \" or '.", 1},
        ErrorCase {"<a x='1' x='2'>", "XMLERR: Attribute 'x' already defined.", 1},
        ErrorCase {"<!-- note", "XMLERR: Comment not closed.", 1},
        ErrorCase {"<a>\n<b>\n", "XMLERR: End of file and some elements were not closed.", 3},
        ErrorCase {"<a x>", "XMLERR: Attribute 'x' has no value.", 1},
        ErrorCase {"<a x =''>", "XMLERR: Attribute 'x' has no value.", 1},
        ErrorCase {"<a x/>", "XMLERR: Attribute 'x' has no value.", 1},
        ErrorCase {"<a x='1>", "XMLERR: Attribute 'x' not closed.", 1},
        ErrorCase {"<a x='1'y='2'>", "XMLERR: Bad attribute closing for 'x'='1'.", 1},
        ErrorCase {"<a x='1", "XMLERR: End of file while reading an attribute.", 1},
        ErrorCase {"<a x=", "XMLERR: Attribute 'x' not followed by a \" or '.", 1},
        ErrorCase {"<?xml version=\"1.0\"?>", "XMLERR: Bad attribute closing for 'version'='1.0'.", 1},
        ErrorCase {"<a>\n\n</a >", "XMLERR: Element 'a' not closed.", 3},
        ErrorCase {"<a>1</a>\n</b>", "XMLERR: Element not opened.", 2}));

TEST(XmlReader, NestedElementsAndTheirListing)
{
    Doc doc;
    ASSERT_EQ(tv_xml_load_text("<root><agent><config-profile>web, linux</config-profile></agent></root>", &doc.xml),
              0);
    ASSERT_EQ(doc.xml.count, 3U);
    EXPECT_THAT(std::vector<std::string>(doc.xml.names, doc.xml.names + 3),
                ElementsAre("root", "agent", "config-profile"));
    // Depth counts from 0 at the root, and the nodes stand in the order of their opening tags.
    EXPECT_THAT(std::vector<unsigned int>(doc.xml.depths, doc.xml.depths + 3), ElementsAre(0U, 1U, 2U));
    EXPECT_STREQ(doc.xml.contents[2], "web, linux");

    Listing roots(tv_xml_child_elements(&doc.xml, nullptr));
    ASSERT_THAT(roots.names(), ElementsAre("root"));
    Listing agents(tv_xml_child_elements(&doc.xml, roots.nodes[0]));
    ASSERT_THAT(agents.names(), ElementsAre("agent"));
    Listing profile(tv_xml_child_elements(&doc.xml, agents.nodes[0]));
    ASSERT_THAT(profile.names(), ElementsAre("config-profile"));
    EXPECT_STREQ(profile.nodes[0]->content, "web, linux");
    // A leaf has no child elements, and that is null rather than an empty list, so there is
    // nothing to free.
    EXPECT_EQ(tv_xml_child_elements(&doc.xml, profile.nodes[0]), nullptr);
}

// The second root has a child at the same depth as x and y. It must not be listed under a, and z,
// one level deeper, must not be either.
TEST(XmlReader, ListingStopsAtTheEndOfTheParentsSubtree)
{
    Doc doc;
    ASSERT_EQ(tv_xml_load_text("<a><x/><y><z/></y></a>\n<b><w/></b>", &doc.xml), 0);
    Listing roots(tv_xml_child_elements(&doc.xml, nullptr));
    ASSERT_THAT(roots.names(), ElementsAre("a", "b"));
    Listing children(tv_xml_child_elements(&doc.xml, roots.nodes[0]));
    EXPECT_THAT(children.names(), ElementsAre("x", "y"));
}

TEST(XmlReader, AttributesOfAnEmptyElement)
{
    Doc doc;
    ASSERT_EQ(tv_xml_load_text("<a x='1' y=\"2\"/>", &doc.xml), 0);
    Listing roots(tv_xml_child_elements(&doc.xml, nullptr));
    ASSERT_THAT(roots.names(), ElementsAre("a"));
    // An empty element has an empty content, not a null one.
    EXPECT_STREQ(roots.nodes[0]->content, "");
    EXPECT_THAT(copyArray(roots.nodes[0]->attributes), ElementsAre("x", "y"));
    EXPECT_STREQ(tv_xml_node_attribute(roots.nodes[0], "y"), "2");
    EXPECT_EQ(tv_xml_node_attribute(roots.nodes[0], "z"), nullptr);
    EXPECT_EQ(doc.xml.types[1], unsigned(TV_XML_ATTR));
    // Attributes carry the depth of their element, not one more.
    EXPECT_EQ(doc.xml.depths[1], 0U);
}

// Content is kept as written, with blanks, backslashes and entities. Text before a child is lost,
// whereas a comment leaves the text around it alone. In the last case the escaped "<" opens
// nothing, so a is the only root.
TEST(XmlReader, ContentRules)
{
    struct Case
    {
        const char* input;
        const char* content;
    } cases[] = {
        {"<a>text<b/>tail</a>", "tail"},
        {"<a>\n  spaced \n</a>", "\n  spaced \n"},
        {"<a>1 \\< 2</a>", "1 \\< 2"},
        {"<a>&lt;&amp;</a>", "&lt;&amp;"},
        {"<a x='a\"b\nc'>v</a>", "v"},
        {"<a>x<!-- c --></a>", "x"},
        {"<a/>", ""},
        {"\\<b>ignored <a>v</a>", "v"},
    };
    for (const auto& c : cases)
    {
        // A fresh document for each case, since a load does not free what an earlier one left.
        Doc doc;
        ASSERT_EQ(tv_xml_load_text(c.input, &doc.xml), 0) << c.input << ": " << doc.xml.error;
        Listing roots(tv_xml_child_elements(&doc.xml, nullptr));
        ASSERT_THAT(roots.names(), ElementsAre("a")) << c.input;
        EXPECT_STREQ(roots.nodes[0]->content, c.content) << c.input;
    }
    Doc backslashes;
    ASSERT_EQ(tv_xml_load_text("<a>\\\\<b>x</b></a>", &backslashes.xml), 0);
    EXPECT_EQ(backslashes.xml.count, 2U); // two backslashes cancel: the "<" opens b
}

TEST(XmlReader, CommentsAndEmptyInputs)
{
    Doc doc;
    ASSERT_EQ(tv_xml_load_text("<!-- note --><a>1</a>", &doc.xml), 0);
    EXPECT_EQ(doc.xml.count, 1U);
    Doc empty;
    // No elements at all is a success with no nodes.
    EXPECT_EQ(tv_xml_load_text("", &empty.xml), 0);
    EXPECT_EQ(empty.xml.count, 0U);
    EXPECT_EQ(tv_xml_child_elements(&empty.xml, nullptr), nullptr);
}

// Builds nine entities, each from the second on naming the previous one ten times.
TEST(XmlReader, AnEntityBombStaysText)
{
    std::string bomb = "<?xml version=\"1.0\"?>\n<!DOCTYPE lolz [\n <!ENTITY lol \"lol\">\n";
    for (int i = 2; i <= 9; ++i)
    {
        bomb += " <!ENTITY lol" + std::to_string(i) + " \"";
        for (int j = 0; j < 10; ++j)
        {
            // The first entity has no number, so the second refers to plain "lol".
            bomb += "&lol" + (i == 2 ? std::string() : std::to_string(i - 1)) + ";";
        }
        bomb += "\">\n";
    }
    bomb += "]>\n<lolz>&lol9;</lolz>\n";
    // The declaration is not understood, and nothing is ever expanded.
    Doc declared;
    EXPECT_EQ(tv_xml_load_text(bomb.c_str(), &declared.xml), -1);
    Doc bare;
    // Without the declaration, the DOCTYPE is skipped as a comment. Neither "-->" nor "!>" occurs
    // in it, so the skip runs to the end of the input.
    ASSERT_EQ(tv_xml_load_text(bomb.substr(bomb.find("<!DOCTYPE")).c_str(), &bare.xml), -1);
    EXPECT_STREQ(bare.xml.error, "XMLERR: Comment not closed.");
    Doc reference;
    // Here "!>" ends the skipped part, so the element after it is read, and its references stay as
    // they are.
    ASSERT_EQ(tv_xml_load_text("<!DOCTYPE lolz [ <!ENTITY lol \"lol\"> ]!><lolz>&lol;&lol;</lolz>", &reference.xml), 0);
    Listing roots(tv_xml_child_elements(&reference.xml, nullptr));
    ASSERT_THAT(roots.names(), ElementsAre("lolz"));
    EXPECT_STREQ(roots.nodes[0]->content, "&lol;&lol;");
}

// Content of exactly the limit loads and one character more fails, unless the caller asks to keep
// it; then the rest is dropped.
TEST(XmlReader, LengthLimits)
{
    const std::string limit(TV_XML_MAXSIZE, 'c');
    Doc fits;
    EXPECT_EQ(tv_xml_load_text(("<a>" + limit + "</a>").c_str(), &fits.xml), 0);
    Doc over;
    EXPECT_EQ(tv_xml_load_text(("<a>" + limit + "c</a>").c_str(), &over.xml), -1);
    EXPECT_STREQ(over.xml.error, "XMLERR: String overflow.");
    Doc cut;
    ASSERT_EQ(tv_xml_load_text_ex(("<a>" + limit + "dropped</a>").c_str(), &cut.xml, 1), 0);
    EXPECT_EQ(std::string(cut.xml.contents[0]), limit);
    Doc name;
    EXPECT_EQ(tv_xml_load_text(("<" + limit + "n/>").c_str(), &name.xml), -1);
    EXPECT_STREQ(name.xml.error, "XMLERR: String overflow.");
    Doc attr;
    EXPECT_EQ(tv_xml_load_text(("<a abcdefghijklmnopqrstuvwxyz='" + limit + "v'/>").c_str(), &attr.xml), -1);
    // The 26-letter name is cut to 20 letters in the message.
    EXPECT_STREQ(attr.xml.error, "XMLERR: Overflow attempt at attribute 'abcdefghijklmnopqrst'.");
    Doc longError;
    EXPECT_EQ(tv_xml_load_text(("<" + std::string(200, 'n') + "></b>").c_str(), &longError.xml), -1);
    // The error field has 128 bytes, one of them for the terminating null, so the 200-letter name
    // is cut.
    EXPECT_EQ(strlen(longError.xml.error), 127U);
}

TEST(XmlReader, FortyNineAttributesFitOnlyWithoutATrailingBlank)
{
    std::string attrs;
    for (int i = 0; i < 49; ++i)
    {
        attrs += " a" + std::to_string(i) + "='v'";
    }
    Doc fits;
    EXPECT_EQ(tv_xml_load_text(("<e" + attrs + "/>").c_str(), &fits.xml), 0);
    // The element itself and its 49 attributes.
    EXPECT_EQ(fits.xml.count, 50U);
    Doc blank;
    // The blank after the 49th attribute is what trips the limit, although no 50th follows.
    EXPECT_EQ(tv_xml_load_text(("<e" + attrs + " >").c_str(), &blank.xml), -1);
    EXPECT_STREQ(blank.xml.error, "XMLERR: Too many attributes.");
}

// The integer passes the number of levels in and the outcome out: 0 loaded, 1 stopped at the depth
// limit, 2 any other error.
void* loadNested(void* arg)
{
    auto* levels = static_cast<int*>(arg);
    Doc doc;
    const int result = tv_xml_load_text(nested(*levels).c_str(), &doc.xml);
    *levels = result == 0 ? 0 : (strcmp(doc.xml.error, "XMLERR: Max recursion level reached") == 0 ? 1 : 2);
    return nullptr;
}

int onSmallStack(int levels)
{
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    pthread_attr_setstacksize(&attr, 256 * 1024);
    pthread_t thread;
    // Lives on this stack and is shared with the thread, so it may be read only after the join.
    int value = levels;
    EXPECT_EQ(pthread_create(&thread, &attr, loadNested, &value), 0);
    pthread_join(thread, nullptr);
    pthread_attr_destroy(&attr);
    return value;
}

// With 1024 levels the deepest element has depth 1023 and loads; one more level would have depth
// 1024 and is refused. Both must end normally on a stack of 256 KiB.
TEST(XmlReader, NestingLimitOnASmallThreadStack)
{
    EXPECT_EQ(onSmallStack(TV_XML_MAXDEPTH), 0);
    EXPECT_EQ(onSmallStack(TV_XML_MAXDEPTH + 1), 1);
}

// Gives each test its own temporary file, removed afterwards.
class XmlFiles : public ::testing::Test
{
protected:
    std::string m_path;
    void SetUp() override
    {
        char templ[] = "/tmp/tv_xml_test.XXXXXX";
        const int fd = mkstemp(templ);
        ASSERT_GE(fd, 0);
        // Only the name is needed; the tests open the file again by its path.
        close(fd);
        m_path = templ;
    }
    void TearDown() override { unlink(m_path.c_str()); }
    // Replaces the whole file, as opening an ofstream this way truncates it. The temporary stream
    // is closed at the end of the statement, so the text is on file before the next load.
    void write(const std::string& text) { std::ofstream(m_path, std::ios::binary) << text; }
};

TEST_F(XmlFiles, FilesStreamsAndTheirFailures)
{
    write("<kelto_config>\n  <agent>\n    <config-profile>p</config-profile>\n  </agent>\n</kelto_config>\n");
    Doc file;
    ASSERT_EQ(tv_xml_load_file(m_path.c_str(), &file.xml), 0);
    EXPECT_EQ(file.xml.count, 3U);
    // The third node, config-profile, starts on the third line.
    EXPECT_EQ(file.xml.lines[2], 3U);

    Doc stream;
    FILE* open = fopen(m_path.c_str(), "r");
    ASSERT_NE(open, nullptr);
    // The load closes the stream, so the test must not close it again.
    EXPECT_EQ(tv_xml_load_stream(open, &stream.xml), 0);
    EXPECT_EQ(stream.xml.count, 3U);

    Doc missing;
    // A file that cannot be opened gives -2, apart from the -1 of syntax errors.
    EXPECT_EQ(tv_xml_load_file("/nonexistent/kelto.xml", &missing.xml), -2);
    EXPECT_STREQ(missing.xml.error, "XMLERR: File '/nonexistent/kelto.xml' not found.");

    write("");
    Doc empty;
    EXPECT_EQ(tv_xml_load_file(m_path.c_str(), &empty.xml), 0);
    EXPECT_EQ(empty.xml.count, 0U);
}

TEST_F(XmlFiles, InputAboveOneMebibyteIsRefused)
{
    // The element takes 7 bytes, so with this padding the file has exactly the allowed size; a
    // single blank more is too much.
    const std::string padding(TV_XML_MAXINPUT - 7, ' ');
    write("<a></a>" + padding);
    Doc fits;
    EXPECT_EQ(tv_xml_load_file(m_path.c_str(), &fits.xml), 0);
    write("<a></a>" + padding + " ");
    Doc file;
    EXPECT_EQ(tv_xml_load_file(m_path.c_str(), &file.xml), -1);
    EXPECT_STREQ(file.xml.error, "XMLERR: Input larger than 1048576 bytes.");
    // The size is checked before parsing, so not even the element at the start becomes a node.
    EXPECT_EQ(file.xml.count, 0U);
    Doc text;
    EXPECT_EQ(tv_xml_load_text(("<a></a>" + padding + " ").c_str(), &text.xml), -1);
    EXPECT_STREQ(text.xml.error, "XMLERR: Input larger than 1048576 bytes.");
}

// The file form cuts an over-long content, as the text form does, when asked to keep it.
TEST_F(XmlFiles, FileFormKeepsACutContentWhenAsked)
{
    const std::string limit(TV_XML_MAXSIZE, 'c');
    write("<a>" + limit + "dropped</a>");
    Doc kept;
    ASSERT_EQ(tv_xml_load_file_ex(m_path.c_str(), &kept.xml, 1), 0);
    EXPECT_EQ(std::string(kept.xml.contents[0]), limit);
    Doc refused;
    // The same file without the flag is an error, not a cut.
    EXPECT_EQ(tv_xml_load_file_ex(m_path.c_str(), &refused.xml, 0), -1);
}

// Covers escaped separators, empty parts at both ends and in the middle, an empty text, and a last
// item that keeps its separators and backslashes once max is reached.
TEST(StrSplitChar, Table)
{
    struct Case
    {
        char separator;
        const char* text;
        unsigned int max;
        std::vector<std::string> items;
    } cases[] = {
        {' ', "a\\ b c", 5, {"a b", "c"}},
        {' ', "007 web01 any 2024-01-31 08:15:00 extra", 5, {"007", "web01", "any", "2024-01-31", "08:15:00 extra"}},
        {',', ",a,,b,", 10, {"", "a", "", "b", ""}},
        {',', "", 3, {""}},
        {',', "a,b\\,c", 1, {"a,b\\,c"}},
        {',', "a,b\\,c,d", 2, {"a", "b\\,c,d"}},
        {',', "a\\b", 3, {"a\\b"}},
    };
    for (const auto& c : cases)
    {
        // takeArray frees the result, so the loop leaves nothing behind.
        EXPECT_EQ(takeArray(TV_StrSplitChar(c.separator, c.text, c.max)), c.items) << c.text;
    }
    EXPECT_EQ(TV_StrSplitChar(',', nullptr, 3), nullptr);
    EXPECT_EQ(TV_StrSplitChar(',', "a", 0), nullptr);
    EXPECT_EQ(TV_StrSplitChar(',', "a", UINT_MAX), nullptr);
}
} // namespace
