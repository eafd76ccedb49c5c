// The engine's full-disk tests' sshd batches, line counts and bounded waits.
#pragma once
// What the engine's full-disk tests send and count: batches of sshd lines from
// one agent, the lines of a written file, and a bounded wait.
#include <algorithm>
#include <chrono>
#include <cstddef>
#include <filesystem>
#include <string>
#include <thread>

#include "engineProcess.hpp"

namespace enginetest
{

template<typename Predicate>
bool within(std::chrono::seconds limit, Predicate predicate)
{
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!predicate())
    {
        if (std::chrono::steady_clock::now() > deadline)
        {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}

// Lines numbered from `from`, so each written document names its line.
inline std::string batch(std::size_t from, std::size_t count)
{
    std::string body = R"(H {"kelto":{"agent":{"id":"007","name":"web01"}}})"
                       "\n";
    for (auto i = from; i < from + count; ++i)
    {
        body += "E 1:/var/log/auth.log:Dec 19 10:00:02 web01 sshd[2201]: Accepted password for user" + std::to_string(i)
                + " from 192.0.2.1 port 50022 ssh2\n";
    }
    return body;
}

inline std::size_t lines(const std::filesystem::path& file)
{
    const auto text = verdictd::test::slurp(file);
    return static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n'));
}

} // namespace enginetest
