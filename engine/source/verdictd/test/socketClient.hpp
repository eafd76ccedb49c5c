// Requests to the engine's Unix sockets through curl, for the process tests.
#pragma once
// Requests to the engine's Unix sockets through curl, as an operator would send them.
#include <cstdio>
#include <filesystem>
#include <string>

namespace verdictd::test
{
// Runs curl through the shell and splits what it prints into a body and an HTTP status; a status
// of 0 means that no answer came.
struct Reply
{
    int status {0};
    std::string body;
};

// Nothing can be escaped inside single quotes, so a quote in the text closes the string, adds an
// escaped quote and opens it again: it's becomes 'it'\''s'.
inline std::string shellQuoted(const std::string& text)
{
    std::string quoted = "'";
    for (const char c : text)
    {
        quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    }
    return quoted + "'";
}

inline Reply request(const std::filesystem::path& socket,
                     const std::string& method,
                     const std::string& path,
                     const std::string& body = "")
{
    std::string command = "curl -s -m 10 -o - -w '\\n%{http_code}' --unix-socket " + shellQuoted(socket.string())
                          + " -X " + method + " -H 'Content-Type: application/json'";
    if (!body.empty())
    {
        command += " --data-binary " + shellQuoted(body);
    }
    command += " " + shellQuoted("http://localhost" + path);
    Reply reply;
    FILE* pipe = ::popen(command.c_str(), "r");
    if (pipe == nullptr)
    {
        return reply;
    }
    std::string output;
    char buffer[4096];
    for (size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;)
    {
        output.append(buffer, n);
    }
    ::pclose(pipe);
    // The last line break is the one "-w" adds, so those in the body survive: "a\nb\n200" gives
    // the body "a\nb" and status 200. Without a connection curl prints 000, which reads as 0.
    const auto cut = output.rfind('\n');
    if (cut != std::string::npos)
    {
        reply.body = output.substr(0, cut);
        reply.status = std::atoi(output.c_str() + cut + 1);
    }
    return reply;
}
} // namespace verdictd::test
