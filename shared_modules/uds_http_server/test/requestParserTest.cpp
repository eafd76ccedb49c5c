// Tests of RequestParser: limits, the pause at the head, requests split anywhere, header
// folding, methods, missing lengths.
#include <fstream>
#include <string>

#include <sys/resource.h>

#include <gtest/gtest.h>

#include "requestParser.hpp"

using namespace kelto::uds_http;

namespace
{
// As the cases below show, this allows a body of 100 bytes, a target and a header name of 20
// characters each, a header value of 30 and three headers.
ParserLimits limits()
{
    return {100, 20, 20, 30, 3};
}

// Feeds the bytes in segments of the size, resuming after the head as the session does.
ParseResult parse(RequestParser& parser, const std::string& bytes, size_t segment = 0)
{
    // Zero stands for one segment holding everything. With empty input the segment stays 0, but
    // the loop is not entered and the result is NeedMore.
    if (segment == 0)
    {
        segment = bytes.size();
    }
    ParseResult result = ParseResult::NeedMore;
    for (size_t at = 0; at < bytes.size(); at += segment)
    {
        result = parser.feed(bytes.data() + at, std::min(segment, bytes.size() - at));
        // The parser stops after the head even when body bytes came in the same segment. `resume`
        // goes on with those, so they must not be fed again; if it still needs more, the loop
        // supplies the next segment.
        if (result == ParseResult::HeadComplete)
        {
            result = parser.resume();
        }
        // A finished or failed parse ends the feeding, so later segments never reach the parser.
        if (result != ParseResult::NeedMore)
        {
            return result;
        }
    }
    return result;
}

std::string request(const std::string& head, const std::string& body = "")
{
    return head + "\r\n\r\n" + body;
}
} // namespace

// Limits are tested in pairs, one value exactly at the cap and one just above it, so an off-by-one
// in either direction fails.
TEST(RequestParser, LimitsAtAndAboveTheirValue)
{
    struct Case
    {
        std::string bytes;
        ParseResult result;
        int status;
    };
    // The slash and 19 letters make exactly 20 characters; the `b` added in the second case makes
    // 21 and gives 414.
    const std::string url20 = "/" + std::string(19, 'a');
    // A declared length of 101 is refused from the head alone, with no body sent. Chunked encoding
    // is recognised whatever its letter case. Malformed input leaves the status at 0, so a caller
    // has to look at the result and not just the status.
    const Case cases[] = {
        {request("GET " + url20 + " HTTP/1.1"), ParseResult::MessageComplete, 0},
        {request("GET " + url20 + "b HTTP/1.1"), ParseResult::LimitExceeded, 414},
        {request("GET / HTTP/1.1\r\nA: 1\r\nB: 2\r\nC: 3"), ParseResult::MessageComplete, 0},
        {request("GET / HTTP/1.1\r\nA: 1\r\nB: 2\r\nC: 3\r\nD: 4"), ParseResult::LimitExceeded, 431},
        {request("GET / HTTP/1.1\r\n" + std::string(20, 'n') + ": v"), ParseResult::MessageComplete, 0},
        {request("GET / HTTP/1.1\r\n" + std::string(21, 'n') + ": v"), ParseResult::LimitExceeded, 431},
        {request("GET / HTTP/1.1\r\nA: " + std::string(30, 'v')), ParseResult::MessageComplete, 0},
        {request("GET / HTTP/1.1\r\nA: " + std::string(31, 'v')), ParseResult::LimitExceeded, 431},
        {request("POST / HTTP/1.1\r\nTransfer-Encoding: ChUnKeD"), ParseResult::LimitExceeded, 411},
        {request("POST / HTTP/1.1\r\nContent-Length: 100", std::string(100, 'x')), ParseResult::MessageComplete, 0},
        {request("POST / HTTP/1.1\r\nContent-Length: 101"), ParseResult::LimitExceeded, 413},
        {"NOT A REQUEST\r\n\r\n", ParseResult::Malformed, 0},
    };
    for (const auto& c : cases)
    {
        // Fed byte by byte, a name or value arrives in many pieces. The caps must hold for the
        // accumulated length, since a single piece would never exceed them.
        for (size_t segment : {size_t {0}, size_t {1}})
        {
            RequestParser parser(limits());
            EXPECT_EQ(parse(parser, c.bytes, segment), c.result) << c.bytes << " segment " << segment;
            EXPECT_EQ(parser.status(), c.status) << c.bytes;
        }
    }
}

TEST(RequestParser, PausesAtTheHeadBeforeStoringTheBody)
{
    RequestParser parser(limits());
    const std::string bytes = request("PUT /x?q=1 HTTP/1.1\r\nContent-Length: 5", "hello");
    // The whole message is passed in, but the parser halts at the head so that the caller can
    // judge method, target and declared length first. `resume` then takes the body from the same
    // buffer, which therefore has to stay alive in between.
    ASSERT_EQ(parser.feed(bytes.data(), bytes.size()), ParseResult::HeadComplete);
    EXPECT_EQ(parser.method(), Method::PUT);
    EXPECT_TRUE(parser.methodSupported());
    EXPECT_EQ(parser.target(), "/x?q=1");
    EXPECT_EQ(parser.declared(), 5U);
    ASSERT_EQ(parser.resume(), ParseResult::MessageComplete);
    EXPECT_EQ(parser.takeBody(), "hello");
}

TEST(RequestParser, SplitAnywhereParsesAsWhole)
{
    const std::string bytes =
        request("PATCH /a/b HTTP/1.1\r\nX-One: first\r\nContent-Length: 11", "hello world");
    // A segment size of n puts a boundary after byte n, so running through all sizes splits the
    // request at every position, including inside names, values and line ends.
    for (size_t segment = 1; segment <= bytes.size(); ++segment)
    {
        RequestParser parser(ParserLimits {100, 20, 20, 30, 5});
        ASSERT_EQ(parse(parser, bytes, segment), ParseResult::MessageComplete) << segment;
        EXPECT_EQ(parser.method(), Method::PATCH);
        EXPECT_EQ(parser.target(), "/a/b");
        EXPECT_EQ(parser.takeBody(), "hello world") << segment;
        const auto headers = parser.takeHeaders();
        EXPECT_EQ(headers.at("x-one"), "first") << segment;
        EXPECT_EQ(headers.at("content-length"), "11");
    }
}

TEST(RequestParser, HeaderNamesFoldedAndLastValueWins)
{
    RequestParser parser(limits());
    // Three header lines just fit the limit of three. They fold into two entries, because `X-Key`
    // and `x-KEY` share a key and the later value replaces the earlier one.
    ASSERT_EQ(parse(parser, request("GET / HTTP/1.1\r\nX-Key: one\r\nx-KEY: two\r\nEmpty:")),
              ParseResult::MessageComplete);
    const auto headers = parser.takeHeaders();
    EXPECT_EQ(headers.size(), 2U);
    EXPECT_EQ(headers.at("x-key"), "two");
    // A header without a value is kept with an empty one instead of being left out.
    EXPECT_EQ(headers.at("empty"), "");
}

// HEAD and OPTIONS parse as valid heads but are reported as GET with `methodSupported` false. Code
// that reads `method` without checking that flag would treat them as a GET.
TEST(RequestParser, MethodsOutsideTheFiveAreUnsupported)
{
    const std::vector<std::tuple<std::string, Method, bool>> cases {
        {"GET", Method::GET, true},       {"POST", Method::POST, true},   {"PUT", Method::PUT, true},
        {"DELETE", Method::DELETE, true}, {"PATCH", Method::PATCH, true}, {"HEAD", Method::GET, false},
        {"OPTIONS", Method::GET, false},
    };
    for (const auto& [word, method, supported] : cases)
    {
        RequestParser parser(limits());
        const auto bytes = request(word + " / HTTP/1.1");
        ASSERT_EQ(parser.feed(bytes.data(), bytes.size()), ParseResult::HeadComplete) << word;
        EXPECT_EQ(parser.method(), method) << word;
        EXPECT_EQ(parser.methodSupported(), supported) << word;
    }
}

TEST(RequestParser, NoLengthMeansEmptyBodyAndLaterBytesAreIgnored)
{
    RequestParser parser(limits());
    // Two requests arrive back to back in one buffer. The first has no Content-Length, so it ends
    // at its blank line, and nothing of `/second` may leak into its target or body.
    const std::string bytes = request("GET /first HTTP/1.1") + request("GET /second HTTP/1.1");
    EXPECT_EQ(parse(parser, bytes), ParseResult::MessageComplete);
    EXPECT_EQ(parser.declared(), 0U);
    EXPECT_EQ(parser.target(), "/first");
    EXPECT_EQ(parser.takeBody(), "");
}

// After a failure neither a valid request nor `resume` brings the parser back; a new connection
// needs a new parser.
TEST(RequestParser, FailureIsSticky)
{
    RequestParser parser(limits());
    const std::string bad = "BAD\r\n\r\n";
    EXPECT_EQ(parser.feed(bad.data(), bad.size()), ParseResult::Malformed);
    const auto good = request("GET / HTTP/1.1");
    EXPECT_EQ(parser.feed(good.data(), good.size()), ParseResult::Malformed);
    EXPECT_EQ(parser.resume(), ParseResult::Malformed);
}

namespace
{
// Reads the current address-space size from the `VmSize` line, which is given in kB: a value of
// 1000 becomes 1024000 bytes. `stoull` skips the blanks before the number and stops at the unit.
// Returns 0 if the line is not found.
uint64_t virtualBytes()
{
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
    {
        if (line.rfind("VmSize:", 0) == 0)
        {
            return std::stoull(line.substr(7)) * 1024;
        }
    }
    return 0;
}

// The status after the head of a request declaring `declared` body bytes, with the address
// space limited to `room` bytes above what the process maps now.
int statusAfterHead(uint64_t declared, uint64_t room)
{
    // Reading the current limit first keeps the hard limit unchanged, as just the soft one is
    // lowered. The change affects the whole process, so this function belongs in a child process
    // that exits afterwards.
    rlimit limit {};
    ::getrlimit(RLIMIT_AS, &limit);
    limit.rlim_cur = virtualBytes() + room;
    ::setrlimit(RLIMIT_AS, &limit);
    // The body cap is UNSET so that a huge declared length is not refused with 413 before the
    // reservation is tried.
    RequestParser parser({UNSET, 20, 20, 30, 3});
    const auto head = request("POST / HTTP/1.1\r\nContent-Length: " + std::to_string(declared));
    if (parser.feed(head.data(), head.size()) != ParseResult::HeadComplete)
    {
        // Differs from both expected outcomes, 0 and 500, so a head that fails to parse cannot
        // pass for either.
        return -1;
    }
    const auto result = parser.resume();
    // NeedMore means the reservation worked and the parser is waiting for body bytes.
    return result == ParseResult::NeedMore ? 0 : parser.status();
}
} // namespace

// A declared length reserves at most 64 MiB at once; a reservation that fails is a 500, not a crash.
TEST(RequestParser, UpFrontReservationIsCappedAndItsFailureIs500)
{
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "an address-space limit leaves the sanitizers' allocator no room of its own";
#endif
    // This style starts the child by running the test program again, instead of continuing from a
    // fork of a process that may have other threads.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // Declares 1 TiB with 160 MiB of room. It succeeds because no more than 64 MiB is reserved up
    // front; reserving the declared length would fail.
    EXPECT_EXIT(std::_Exit(statusAfterHead(1ULL << 40, 160ULL << 20) == 0 ? 0 : 1), ::testing::ExitedWithCode(0), "");
    // Declares 100 MiB with 16 MiB of room. Even the capped 64 MiB does not fit, so the
    // reservation fails and the status is 500.
    EXPECT_EXIT(std::_Exit(statusAfterHead(100ULL << 20, 16ULL << 20) == 500 ? 0 : 1),
                ::testing::ExitedWithCode(0),
                "");
}

// The parser's own head bound, raised to the caps, no longer refuses a head the caps admit.
TEST(RequestParser, HeadBoundFollowsTheCaps)
{
    const ParserLimits wide {100, 20, 20, 200000, 3};
    // Called before the parsers are fed, since the 150000-byte value would otherwise meet the
    // parser's own bound first.
    RequestParser::admitHeadsOf(wide);
    RequestParser parser(wide);
    EXPECT_EQ(parse(parser, request("GET / HTTP/1.1\r\nA: " + std::string(150000, 'v'))), ParseResult::MessageComplete);
    EXPECT_EQ(parser.status(), 0);
    RequestParser over(wide);
    // One byte over the raised cap is again refused by the cap itself, with its status of 431.
    EXPECT_EQ(parse(over, request("GET / HTTP/1.1\r\nA: " + std::string(200001, 'v'))), ParseResult::LimitExceeded);
    EXPECT_EQ(over.status(), 431);
}
