// shippedContentBatch, an ingest batch of lines the shipped default content decodes.
#pragma once
// An ingest batch of lines the shipped default content decodes: two sshd
// logins and one line only the syslog decoder reads, in turn.
#include <cstddef>
#include <string>

namespace verdictd::bench
{
inline std::string shippedContentBatch(std::size_t from, std::size_t count)
{
    std::string body = R"(H {"kelto":{"agent":{"id":"007","name":"web01"}}})" "\n";
    for (std::size_t i = from; i < from + count; ++i)
    {
        const auto n = std::to_string(i % 250);
        switch (i % 3)
        {
            case 0:
                body += "E 1:/var/log/auth.log:Dec 19 10:00:02 web01 sshd[2201]: Accepted password for user" + n
                        + " from 192.0.2." + n + " port 50022 ssh2\n";
                break;
            case 1:
                body += "E 1:/var/log/auth.log:Dec 19 10:00:03 web01 sshd[2202]: Failed password for invalid user "
                        "guest from 198.51.100." + n + " port 40111 ssh2\n";
                break;
            default:
                body += "E 1:/var/log/syslog:Dec 19 10:00:04 web01 CRON: (root) CMD (run-parts /etc/cron.hourly)\n";
        }
    }
    return body;
}
} // namespace verdictd::bench
