// Tests of the "quoted" and "file" parsers: quotes and escapes, path parts
// and refused parameters.
#include <gtest/gtest.h>

#include <hlp/parsers/filePath.hpp>
#include <hlp/parsers/quoted.hpp>

#include "runParser.hpp"

using namespace hlp::parsers;
using namespace hlptest;

namespace
{
Run path(std::string json, std::string remaining = "")
{
    return matched(std::move(remaining), R"({"f":)" + json + "}");
}
} // namespace

TEST(QuotedFilePathTest, Parse)
{
    const auto quoted = getQuotedParser(params());
    const auto file = getFilePathParser(params({}, {" "}));
    const auto fileToEnd = getFilePathParser(params({}, {""}));
    const struct
    {
        hlp::parser::Parser parser;
        std::string_view input;
        hlptest::Run expected;
    } cases[] = {
        {quoted, R"("abc" more)", matched(" more", R"({"f":"abc"})")},
        {quoted, R"(""x)", matched("x", R"({"f":""})")},
        {quoted, R"("say \"hi\"")", matched("", R"({"f":"say \"hi\""})")},
        {quoted, R"("a\\b" c)", matched(" c", R"({"f":"a\\b"})")},
        {quoted, R"("a\nb")", failed(R"("a\nb")")},
        {quoted, R"("abc\)", failed(R"("abc\)")},
        {quoted, R"("abc)", failed(R"("abc)")},
        {quoted, R"(x"abc")", failed(R"(x"abc")")},
        {quoted, "", failed("")},
        {getQuotedParser(params({"'"})), R"('it\'s' x)", matched(" x", R"({"f":"it's"})")},
        {getQuotedParser(params({"'", "^"})), R"('a^'b^^' x)", matched(" x", R"({"f":"a'b^"})")},
        {getQuotedParser(params({}, {}, "")), R"("abc" x)", matched(" x", "null")},
        {fileToEnd, "/var/log/syslog", path(R"({"ext":"","name":"syslog","path":"/var/log"})")},
        {file, "/var/log/syslog rest", path(R"({"ext":"","name":"syslog","path":"/var/log"})", " rest")},
        {fileToEnd, R"(C:\Temp\Report.TXT)",
         path(R"({"drive_letter":"C","ext":"txt","name":"Report.TXT","path":"C:\\Temp"})")},
        {fileToEnd, R"(A:\x)", path(R"({"drive_letter":"A","ext":"","name":"x","path":"A:"})")},
        {fileToEnd, R"(Z:\x)", path(R"({"drive_letter":"Z","ext":"","name":"x","path":"Z:"})")},
        {fileToEnd, R"(c:\x)", path(R"({"drive_letter":"C","ext":"","name":"x","path":"c:"})")},
        {fileToEnd, R"(Users\bob)", path(R"({"ext":"","name":"bob","path":"Users"})")},
        {fileToEnd, R"(1:\x)", path(R"({"ext":"","name":"x","path":"1:"})")},
        {fileToEnd, "C:/x", path(R"({"ext":"","name":"x","path":"C:"})")},
        {fileToEnd, "/file", path(R"({"ext":"","name":"file","path":"/"})")},
        {fileToEnd, "archive.tar.gz", path(R"({"ext":"gz","name":"archive.tar.gz","path":"archive.tar.gz"})")},
        {fileToEnd, ".bashrc", path(R"({"ext":"bashrc","name":".bashrc","path":".bashrc"})")},
        {fileToEnd, "dir/", path(R"({"ext":"","name":"","path":"dir"})")},
        {fileToEnd, R"(a/b\c)", path(R"({"ext":"","name":"c","path":"a/b"})")},
        {file, " /x", failed(" /x")},
        {getFilePathParser(params({}, {" "}, "")), "/x y", matched(" y", "null")},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.input);
        EXPECT_EQ(run(c.parser, c.input), c.expected);
    }
}

TEST(QuotedFilePathTest, FactoriesRefuseWrongParameters)
{
    expectRefused([] { getQuotedParser(params({"'", "\\", "x"})); },
                  "Quoted parser requires 0, 1 or 2 parameters. The first parameter is the quote character, the "
                  "second is the escape character");
    expectRefused([] { getQuotedParser(params({"''"})); },
                  "Quoted parser requires a single character as delimiter. Got: ''");
    expectRefused([] { getQuotedParser(params({"'", ""})); },
                  "Quoted parser requires a single character as escape character. Got: ");
    expectRefused([] { getQuotedParser(params({"\\"})); },
                  "Quoted parser requires different characters for quote and escape. Got: \\");
    expectRefused([] { getQuotedParser(params({"'", "'"})); },
                  "Quoted parser requires different characters for quote and escape. Got: '");
    expectRefused([] { getFilePathParser(params({"x"})); }, "File parser needs a stop string");
    expectRefused([] { getFilePathParser(params({"x"}, {" "})); }, "File parser does not support any options");
}
