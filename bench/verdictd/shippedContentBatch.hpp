// shippedContent, the shipped default content, and shippedContentBatch(es), ingest batches of lines it decodes.
#pragma once
// The shipped default content, and lines it decodes: two sshd logins and one
// line only the syslog decoder reads, in turn.
#include <cstddef>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace verdictd::bench
{
inline std::string shippedContent()
{
    std::ifstream in(KELTO_MAIN_DATA_DIR "/default-content.json");
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The i-th line and the file an agent reads it from.
struct ShippedLine
{
    const char* file;
    std::string text;
};

inline ShippedLine shippedLine(std::size_t i)
{
    const auto n = std::to_string(i % 250);
    switch (i % 3)
    {
        case 0:
            return {"/var/log/auth.log", "Dec 19 10:00:02 web01 sshd[2201]: Accepted password for user" + n
                                             + " from 192.0.2." + n + " port 50022 ssh2"};
        case 1:
            return {"/var/log/auth.log",
                    "Dec 19 10:00:03 web01 sshd[2202]: Failed password for invalid user guest from 198.51.100." + n
                        + " port 40111 ssh2"};
        default: return {"/var/log/syslog", "Dec 19 10:00:04 web01 CRON: (root) CMD (run-parts /etc/cron.hourly)"};
    }
}

// Lines `from` to `from + count` as an ingest batch of one agent.
inline std::string shippedContentBatch(std::size_t from, std::size_t count)
{
    std::string body = R"(H {"kelto":{"agent":{"id":"007","name":"web01"}}})" "\n";
    for (std::size_t i = from; i < from + count; ++i)
    {
        const auto line = shippedLine(i);
        body += "E 1:" + std::string(line.file) + ":" + line.text + "\n";
    }
    return body;
}

// `count` batches of `events` lines each, the lines running on from one batch to the next.
inline std::vector<std::string> shippedContentBatches(std::size_t count, std::size_t events)
{
    std::vector<std::string> bodies;
    for (std::size_t n = 0; n < count; ++n)
    {
        bodies.push_back(shippedContentBatch(n * events, events));
    }
    return bodies;
}
} // namespace verdictd::bench
