// Tests of buildRequestHead: the fixed lines, headers in order, method words.
#include <gtest/gtest.h>

#include "requestHead.hpp"

namespace
{
using portald::downstream::buildRequestHead;
using portald::downstream::DownstreamRequest;
using portald::http::Method;

// Compares the text buildRequestHead produces with the exact bytes expected on the wire, so a
// changed order, space or line end fails a test. Each test fills a DownstreamRequest by hand and
// needs no socket or client.
TEST(RequestHeadTest, EmptyPostCarriesOnlyTheFixedLines)
{
    DownstreamRequest request;
    request.path = "/events/enriched";
    EXPECT_EQ(buildRequestHead(request),
              "POST /events/enriched HTTP/1.1\r\nHost: localhost\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
}

TEST(RequestHeadTest, ContentTypeAndHeadersInOrderBeforeTheLength)
{
    DownstreamRequest request;
    request.method = Method::PUT;
    request.path = "/stateful?x=1";
    request.contentType = "application/octet-stream";
    request.headers = {{"X-Kelto-Agent-Id", "007"}, {"X-Other", "a b"}};
    // The body itself must not appear in the head; its five bytes show up just as Content-Length:
    // 5, after the caller's headers.
    request.body = "12345";
    EXPECT_EQ(buildRequestHead(request),
              "PUT /stateful?x=1 HTTP/1.1\r\nHost: localhost\r\nContent-Type: application/octet-stream\r\n"
              "X-Kelto-Agent-Id: 007\r\nX-Other: a b\r\nContent-Length: 5\r\nConnection: close\r\n\r\n");
}

TEST(RequestHeadTest, MethodWords)
{
    // The trailing space makes the whole word count. The value 9 matches none of the methods
    // listed before it and must still give a valid request line, with POST as the fallback.
    const std::pair<Method, const char*> cases[] = {{Method::GET, "GET "},
                                                    {Method::POST, "POST "},
                                                    {Method::PUT, "PUT "},
                                                    {Method::DELETE, "DELETE "},
                                                    {Method::PATCH, "PATCH "},
                                                    {static_cast<Method>(9), "POST "}};
    for (const auto& [method, word] : cases)
    {
        DownstreamRequest request;
        request.method = method;
        request.path = "/";
        // With a start position of 0, rfind can match at index 0 alone, so this is a starts-with
        // test.
        EXPECT_EQ(buildRequestHead(request).rfind(word, 0), 0U) << word;
    }
}

} // namespace
