// The log capture and raw client of testSupport.cpp, for the server tests.
#pragma once

#include <chrono>
#include <functional>
#include <string>

#include <testkit/temporaryDirectory.hpp>

namespace udstest
{

/// Captures every module log line of the test program (installed once, never replaced).
class LogCapture
{
public:
    static void install();
    static void clear();
    /// Lines of the level holding the text.
    static size_t count(int level, const std::string& text);
    static std::string all();
};

using TempDir = testkit::TemporaryDirectory;

struct Reply
{
    int status {0};
    std::string head;
    std::string body;
    bool empty() const { return head.empty() && body.empty(); }
    /// The value of the first header line with the name, "" when absent.
    std::string header(const std::string& name) const;
};

Reply parseReply(const std::string& raw);

/// A blocking client connection; reads give up after a few seconds.
class Client
{
public:
    explicit Client(const std::string& socketPath);
    ~Client();
    Client(const Client&) = delete;
    Client& operator=(const Client&) = delete;

    void send(const std::string& bytes);
    /// Everything until the server closes.
    std::string readAll();
    Reply reply() { return parseReply(readAll()); }
    bool closedWithoutData();

private:
    int m_fd {-1};
};

/// One request, its whole answer.
Reply roundTrip(const std::string& socketPath, const std::string& request);

std::string get(const std::string& target);
std::string post(const std::string& target, const std::string& body);

bool waitFor(const std::function<bool()>& done, std::chrono::milliseconds bound = std::chrono::milliseconds(3000));

} // namespace udstest
