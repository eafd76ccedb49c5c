// appendDocumentLine, holdsLineBreak and isPlainJsonText, the text forms of a bulk body.
#pragma once
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "httpTransport.hpp"

namespace search_bridge
{
// Appends a document as one NDJSON line: a raw line break in JSON text is whitespace and
// must not split the line.
void appendDocumentLine(std::string& out, std::string_view document);
// Whether a document holds a raw line break, which appendDocumentLine replaces.
bool holdsLineBreak(std::string_view document);

// Whether a JSON string holds the text as it is: printable ASCII without quotes or backslashes.
bool isPlainJsonText(std::string_view text);

// Percent-encodes a path segment; '*' stays for index patterns.
std::string escapeSegment(std::string_view text);

// A request body; bytes that are not UTF-8 become U+FFFD instead of failing the call.
std::string dumpBody(const nlohmann::json& body);

// The answer as a JSON object; a failure status or an unreadable body is an exception with
// the status (kind RetryBudgetExhausted for 429, else Other).
nlohmann::json readAnswer(const HttpResponse& response, const std::string& operation);
} // namespace search_bridge
