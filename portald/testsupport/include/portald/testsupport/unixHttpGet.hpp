// unixHttpGet of unixHttpGet.cpp, for the admin page tests.
#pragma once
// A one-shot HTTP GET over a Unix socket, for the tests that read the admin
// server's pages.

#include <string>

namespace portald::testsupport
{

// One HTTP/1.1 GET on a Unix socket whose server closes after answering: the raw
// answer, head and body; empty when nothing listens there.
std::string unixHttpGet(const std::string& socketPath, const std::string& path);

} // namespace portald::testsupport
