// The engine installed as `make run` installs it, started in standalone mode
// against a fake indexer, loaded with the shipped default content and fed
// syslog lines over its ingest socket.
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <sys/un.h>
#include <unistd.h>

#include <barrier>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <httplib.h>
#include <nlohmann/json.hpp>

#include "engineProcess.hpp"
#include "fakeIndexer.hpp"
#include "installedHome.hpp"
#include "socketClient.hpp"

namespace
{
namespace fs = std::filesystem;
using nlohmann::json;
using verdictd::test::request;

// Opens every batch. The agent id in it has to come back as /kelto/agent/id in each decoded
// document.
const std::string kHeader = R"(H {"kelto":{"agent":{"id":"007","name":"web01"}}})";
const std::string kLocation = "/var/log/auth.log";

// A syslog line and what it must decode to. The text is also the key by which its document is
// found again, so no two lines may be equal.
struct Line
{
    std::string text;
    // Pointer -> value the decoded document must hold.
    std::map<std::string, json> fields;
};

// What the default content's decoders make of each line.
std::vector<Line> syslogLines()
{
    // The fields that all lines share, whatever the message. A null pid stands for a line without
    // one: the field is then not expected, though its presence would not be noticed either.
    const auto syslog = [](const char* host, const char* process, json pid, const char* message)
    {
        std::map<std::string, json> fields {{"/host/hostname", host},
                                            {"/process/name", process},
                                            {"/message", message},
                                            {"/kelto/space/name", "local"},
                                            {"/kelto/agent/id", "007"}};
        if (!pid.is_null())
        {
            fields["/process/pid"] = pid;
        }
        return fields;
    };
    std::vector<Line> lines;
    // Four rounds of three lines give twelve. The main test posts them in threes and relies on the
    // total being a multiple of three.
    for (int i = 0; i < 4; ++i)
    {
        const auto pid = 2200 + i;
        const auto port = 50000 + i;
        const auto user = "user" + std::to_string(i);
        const auto accepted = "Accepted password for " + user + " from 192.0.2." + std::to_string(10 + i) + " port "
                              + std::to_string(port) + " ssh2";
        auto fields = syslog("web01", "sshd", pid, accepted.c_str());
        fields["/user/name"] = user;
        fields["/source/ip"] = "192.0.2." + std::to_string(10 + i);
        fields["/source/port"] = port;
        fields["/event/outcome"] = "success";
        lines.push_back({"Dec 19 10:0" + std::to_string(i) + ":02 web01 sshd[" + std::to_string(pid) + "]: " + accepted,
                         fields});

        const auto failed = "Failed password for invalid user guest" + std::to_string(i)
                            + " from 198.51.100.7 port " + std::to_string(port + 100) + " ssh2";
        fields = syslog("web01", "sshd", pid + 100, failed.c_str());
        fields["/user/name"] = "guest" + std::to_string(i);
        fields["/source/ip"] = "198.51.100.7";
        fields["/source/port"] = port + 100;
        fields["/event/outcome"] = "failure";
        lines.push_back({"Dec 19 10:0" + std::to_string(i) + ":03 web01 sshd[" + std::to_string(pid + 100)
                             + "]: " + failed,
                         fields});

        // This message is the same in every round. Only the minute in the timestamp keeps the four
        // lines apart.
        const auto cron = std::string("(root) CMD (run-parts /etc/cron.hourly)");
        lines.push_back({"Dec 19 10:0" + std::to_string(i) + ":04 web01 CRON: " + cron,
                         syslog("web01", "CRON", nullptr, cron.c_str())});
    }
    return lines;
}

// Builds an ingest body: the header line, then one event line for each syslog line. A range that
// runs past the end is cut short, not an error.
std::string batch(const std::vector<Line>& lines, std::size_t from, std::size_t count)
{
    std::string body = kHeader + "\n";
    for (auto i = from; i < from + count && i < lines.size(); ++i)
    {
        body += "E 1:" + kLocation + ":" + lines[i].text + "\n";
    }
    return body;
}

// The decoded document of each line, found by its message; missing lines stay absent.
std::map<std::string, json> byOriginal(const std::vector<json>& documents)
{
    std::map<std::string, json> found;
    for (const auto& document : documents)
    {
        const auto original = document.value(json::json_pointer("/event/original"), std::string());
        // emplace keeps the first of two documents with the same original, so a duplicate does not
        // show in this map. expectDecoded finds it by comparing the counts.
        found.emplace(original, document);
    }
    return found;
}

// The count and the lookup are both needed: one line missing and another written twice would still
// give the right count, and a surplus document would not be missed by the lookup. Fields beyond
// the expected ones are ignored.
void expectDecoded(const std::vector<Line>& lines, const std::vector<json>& documents, const std::string& where)
{
    EXPECT_EQ(documents.size(), lines.size()) << where;
    const auto found = byOriginal(documents);
    for (const auto& line : lines)
    {
        const auto it = found.find(line.text);
        if (it == found.end())
        {
            // Reported without leaving the loop, so that one run names every missing line.
            ADD_FAILURE() << where << ": no document for " << line.text;
            continue;
        }
        for (const auto& [pointer, value] : line.fields)
        {
            const json::json_pointer at(pointer);
            // Has to come before at(), which throws on a missing field. The assertion leaves only
            // this function, so the caller goes on to its next check.
            ASSERT_TRUE(it->second.contains(at)) << where << ": " << pointer << " missing in " << it->second.dump();
            EXPECT_EQ(it->second.at(at), value) << where << ": " << pointer << " in " << it->second.dump();
        }
        // Only its presence is checked: the syslog timestamp carries no year from which the full
        // value could be told.
        EXPECT_TRUE(it->second.contains(json::json_pointer("/event/start"))) << where << ": " << it->second.dump();
    }
}

// Reads one JSON document from each line. A half-written line makes the parse throw and so fails
// the test, while a missing file gives an empty list that the callers' counts catch.
std::vector<json> jsonLines(const fs::path& file)
{
    std::vector<json> documents;
    std::ifstream in(file);
    for (std::string line; std::getline(in, line);)
    {
        if (!line.empty())
        {
            documents.push_back(json::parse(line));
        }
    }
    return documents;
}

// Counts without overlap, as the search resumes behind each match. `what` must not be empty, or
// the position would never move on.
std::size_t occurrences(const std::string& text, const std::string& what)
{
    std::size_t count = 0;
    for (auto at = text.find(what); at != std::string::npos; at = text.find(what, at + what.size()))
    {
        ++count;
    }
    return count;
}

json body(const verdictd::test::Reply& reply)
{
    // Text that is not JSON gives a discarded value instead of an exception. contains() is false
    // on it, but value() throws, so check the reply first where that matters.
    return json::parse(reply.body, nullptr, false);
}

// The engine standalone in the installed home against the fake indexer, with
// the queue settings given.
verdictd::test::Launch standalone(const systemtest::InstalledHome& installed,
                                  const fakeindexer::FakeIndexer& indexer,
                                  const std::map<std::string, std::string>& queue)
{
    verdictd::test::Launch launch;
    launch.arguments = {"-f"};
    launch.workingDirectory = installed.home();
    launch.environment = {
        {"KELTO_ENGINE_STANDALONE", "true"},
        {"KELTO_STANDALONE_LOG_LEVEL", "info"},
        {"KELTO_INDEXER_HOSTS", indexer.url()},
        {"KELTO_GEO_SYNC_INTERVAL", "0"},
        {"KELTO_IOC_SYNC_INTERVAL", "0"},
        {"KELTO_CMSYNC_INDEXER_CONNECTOR_MAX_RETRIES", "1"},
        {"KELTO_REMOTE_CONF_INDEXER_CONNECTOR_MAX_RETRIES", "1"},
    };
    // insert does not replace keys that are already there: a setting named in the list above
    // cannot be changed through `queue`.
    launch.environment.insert(queue.begin(), queue.end());
    return launch;
}

// The smallest queue, taken out at 8,000 events a second: a burst finds it full.
verdictd::test::Launch smallQueue(const systemtest::InstalledHome& installed, const fakeindexer::FakeIndexer& indexer)
{
    return standalone(installed, indexer, {{"KELTO_EVENT_QUEUE_SIZE", "8192"}, {"KELTO_EVENT_QUEUE_EPS", "8000"}});
}

TEST(EngineSystemTest, SyslogLinesBecomeDocumentsInTheEventsFileAndTheIndexer)
{
    systemtest::InstalledHome installed;
    ASSERT_TRUE(installed.install()) << verdictd::test::slurp(installed.installLog());
    // Declared before the engine, so it is destroyed after it and can still take documents while
    // the engine shuts down.
    fakeindexer::FakeIndexer indexer;

    // Slow enough that most events are still queued when the signal comes.
    verdictd::test::EngineProcess engine(standalone(installed, indexer, {{"KELTO_EVENT_QUEUE_EPS", "5"}}),
                                         installed.scratch());
    ASSERT_TRUE(engine.waitFor("Scheduler started")) << engine.output();

    ASSERT_EQ(installed.runScript("load-default-content.sh"), 0)
        << verdictd::test::slurp(installed.scratch() / "load-default-content.sh.log") << engine.output();
    const auto table = body(request(installed.apiSocket(), "POST", "/_internal/router/table/get", "{}"));
    ASSERT_TRUE(table.contains("table")) << table.dump();
    // The script must have left exactly one route, enabled, before any event is sent: the checks
    // at the end expect every line to have been decoded by this space.
    ASSERT_EQ(table["table"].size(), 1u) << table.dump();
    EXPECT_EQ(table["table"][0]["name"], "local");
    EXPECT_EQ(table["table"][0]["entry_status"], "ENABLED") << table.dump();

    {
        SCOPED_TRACE("namespace in use");
        // The route runs it: deleting it would leave the route without a policy at the next start.
        const auto refused = request(installed.apiSocket(), "POST", "/_internal/content/namespace/delete",
                                     R"({"space":"local"})");
        EXPECT_NE(refused.body.find("namespace is in use by route 'local'"), std::string::npos) << refused.body;
        EXPECT_EQ(body(refused).value("status", ""), "ERROR") << refused.body;
        // Asked again after the refusal, to show that the namespace is still there and not just
        // that an error was returned.
        const auto listed = request(installed.apiSocket(), "POST", "/_internal/content/namespace/list", "{}");
        EXPECT_NE(listed.body.find("\"local\""), std::string::npos) << listed.body;
    }
    {
        SCOPED_TRACE("stalled peers");
        // Hundreds of local peers with half-sent requests hold nothing another request needs.
        std::vector<int> stalled;
        for (int i = 0; i < 400; ++i)
        {
            const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
            sockaddr_un address {};
            address.sun_family = AF_UNIX;
            // The address starts zeroed and the copy leaves out the last byte, so the path stays
            // terminated even if it had to be cut.
            installed.apiSocket().string().copy(address.sun_path, sizeof(address.sun_path) - 1);
            ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);
            // The blank line that ends the headers is never sent, nor the 40 bytes announced, so
            // the server is left waiting on each of these connections.
            const std::string half = "POST /_internal/router/table/get HTTP/1.1\r\nHost: x\r\nContent-Length: 40\r\n";
            ASSERT_EQ(::send(fd, half.data(), half.size(), MSG_NOSIGNAL), static_cast<ssize_t>(half.size()));
            stalled.push_back(fd);
        }
        // All 400 connections stay open while this one request is timed. Closing them any earlier
        // would take away what is being tested.
        const auto begin = std::chrono::steady_clock::now();
        const auto answered = request(installed.apiSocket(), "GET", "/status");
        EXPECT_EQ(answered.status, 200) << answered.body;
        EXPECT_LT(std::chrono::steady_clock::now() - begin, std::chrono::seconds(2));
        for (const int fd : stalled)
        {
            ::close(fd);
        }
    }

    const auto lines = syslogLines();
    {
        SCOPED_TRACE("status");
        const auto status = request(installed.apiSocket(), "GET", "/status");
        EXPECT_EQ(status.status, 200) << status.body;
        const auto state = body(status);
        EXPECT_EQ(state.value("status", ""), "OK") << status.body;
        // The default spaces of the synchroniser, the six IOC types and both geolocation databases.
        EXPECT_TRUE(state.contains(json::json_pointer("/spaces/standard"))) << status.body;
        EXPECT_EQ(state.value("ioc", json::object()).size(), 6u) << status.body;
        EXPECT_TRUE(state.contains(json::json_pointer("/geo/city"))) << status.body;
        // Nothing came from the indexer.
        EXPECT_EQ(state.value("ready", true), false) << status.body;
    }
    {
        SCOPED_TRACE("log test");
        // The content goes into a test session named after the space, runs one line and is removed.
        const json validate {{"load_in_tester", true},
                             {"space", "local"},
                             {"full_policy", json::parse(verdictd::test::slurp(installed.home() / "etc/default-content.json"))}};
        const auto loaded = request(installed.apiSocket(), "POST", "/content/validate/policy", validate.dump());
        EXPECT_EQ(body(loaded).value("status", ""), "OK") << loaded.body;
        // The first line is the accepted login of user0, whose name and outcome are checked below.
        // Its document may only appear in this reply: the events file and the indexer must later
        // hold exactly the twelve posted lines.
        const json test {{"queue", 49},
                         {"location", kLocation},
                         {"event", lines[0].text},
                         {"trace_level", "NONE"},
                         {"space", "local"},
                         {"metadata", json::object()}};
        const auto reply = request(installed.apiSocket(), "POST", "/logtest", test.dump());
        EXPECT_EQ(reply.status, 200) << reply.body;
        const auto output = body(reply).value(json::json_pointer("/result/output"), json::object());
        EXPECT_EQ(output.value(json::json_pointer("/user/name"), ""), "user0") << reply.body;
        EXPECT_EQ(output.value(json::json_pointer("/event/outcome"), ""), "success") << reply.body;
        const auto removed = request(installed.apiSocket(), "DELETE", "/logtest", R"({"space":"local"})");
        EXPECT_EQ(body(removed).value("status", ""), "OK") << removed.body;
    }

    for (std::size_t from = 0; from < lines.size(); from += 3)
    {
        // With twelve lines `from` takes 0, 3, 6 and 9, and 9 is the last batch. The metrics are
        // thus read after three batches have gone in and with the engine still running.
        if (from == lines.size() - 3)
        {
            const auto dump = request(installed.apiSocket(), "POST", "/metrics/dump", "{}");
            EXPECT_EQ(dump.status, 200) << dump.body;
            EXPECT_EQ(body(dump).value("name", ""), "kelto-manager-verdictd") << dump.body;
            EXPECT_NE(dump.body.find("server.events.received"), std::string::npos) << dump.body;
        }
        const auto posted = request(installed.ingestSocket(), "POST", "/events/enriched", batch(lines, from, 3));
        ASSERT_EQ(posted.status, 200) << posted.body;
    }
    // Twelve events at 5 a second take over two seconds, far longer than the posts. The stop
    // therefore has to work off the queue before the engine exits, and the checks below accept no
    // lost event.
    EXPECT_EQ(engine.stop(SIGTERM), 0) << engine.output();

    const auto output = engine.output();
    EXPECT_EQ(occurrences(output, "Shutdown requested (signal: 15), stopping the engine"), 1u) << output;
    // A clean stop also removes both socket files.
    EXPECT_FALSE(fs::exists(installed.apiSocket()));
    EXPECT_FALSE(fs::exists(installed.ingestSocket()));

    // Read only after the engine has exited, when nothing more can be written to the file.
    expectDecoded(lines, jsonLines(installed.home() / "logs/local-events/local-events.json"), "events file");
    std::vector<json> indexed;
    for (const auto& document : indexer.documents("kelto-events-v5-local"))
    {
        indexed.push_back(document.source);
    }
    expectDecoded(lines, indexed, "indexer");
}
TEST(EngineSystemTest, ABurstAboveTheQueueIsTakenBatchByBatchAndTheRefusedOnesAfterARetry)
{
    systemtest::InstalledHome installed;
    ASSERT_TRUE(installed.install()) << verdictd::test::slurp(installed.installLog());
    fakeindexer::FakeIndexer indexer;

    // The smallest queue, taken out at 2,000 events a second: slow enough that the burst passes
    // it even when a loaded machine takes seconds over the ten posts.
    verdictd::test::EngineProcess engine(
        standalone(installed, indexer, {{"KELTO_EVENT_QUEUE_SIZE", "8192"}, {"KELTO_EVENT_QUEUE_EPS", "2000"}}),
        installed.scratch());
    ASSERT_TRUE(engine.waitFor("Scheduler started")) << engine.output();
    ASSERT_EQ(installed.runScript("load-default-content.sh"), 0)
        << verdictd::test::slurp(installed.scratch() / "load-default-content.sh.log") << engine.output();

    // Ten batches of 2,000 events, each line its own.
    constexpr int kBatches = 10;
    constexpr int kPerBatch = 2000;
    // The number makes every event unique over all batches: event 5 of batch 3 is user6005. The
    // final count of each text depends on that.
    const auto text = [](int n)
    {
        return "Dec 19 10:00:02 web01 sshd[2200]: Accepted password for user" + std::to_string(n)
               + " from 192.0.2.10 port 50000 ssh2";
    };
    std::vector<std::string> bodies;
    for (int b = 0; b < kBatches; ++b)
    {
        std::string body = kHeader + "\n";
        for (int i = 0; i < kPerBatch; ++i)
        {
            body += "E 1:" + kLocation + ":" + text(b * kPerBatch + i) + "\n";
        }
        bodies.push_back(std::move(body));
    }

    httplib::Client client(installed.ingestSocket().string());
    client.set_address_family(AF_UNIX);
    std::vector<int> pending;
    for (int b = 0; b < kBatches; ++b)
    {
        const auto reply = client.Post("/events/enriched", bodies[b], "application/x-wev1");
        ASSERT_TRUE(reply) << engine.output();
        // 503 is the answer of a full queue. The batch is noted by its index so that the identical
        // body can go again later.
        if (reply->status == 503)
        {
            EXPECT_EQ(reply->get_header_value("Retry-After"), "1");
            pending.push_back(b);
        }
        else
        {
            EXPECT_EQ(reply->status, 200) << reply->body;
        }
    }
    // At least one batch refused and at least one taken: otherwise either the retry or the
    // acceptance would go untested.
    EXPECT_FALSE(pending.empty()) << "the burst passes the queue";
    EXPECT_LT(pending.size(), static_cast<std::size_t>(kBatches));

    // The sender's part: a refused batch goes again after the time asked, until the queue has
    // taken every one (the 20,000 events drain in 10 s; a loaded machine is given a minute).
    const auto retryUntil = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!pending.empty() && std::chrono::steady_clock::now() < retryUntil)
    {
        // One second is what Retry-After asked for. At 2,000 events a second it frees room for
        // about one batch, so several refused batches need several rounds.
        std::this_thread::sleep_for(std::chrono::seconds(1));
        std::vector<int> still;
        for (const int b : pending)
        {
            const auto reply = client.Post("/events/enriched", bodies[b], "application/x-wev1");
            ASSERT_TRUE(reply) << engine.output();
            if (reply->status != 200)
            {
                EXPECT_EQ(reply->status, 503);
                still.push_back(b);
            }
        }
        pending = still;
    }
    // The loop also ends when the minute is over, and this tells the two cases apart.
    EXPECT_TRUE(pending.empty());
    EXPECT_EQ(engine.stop(SIGTERM), 0) << engine.output();

    // A multiset, because a set would hide an event written twice. That would happen if a refused
    // batch had been taken in part and was then sent again whole.
    std::multiset<std::string> written;
    for (const auto& document : jsonLines(installed.home() / "logs/local-events/local-events.json"))
    {
        written.insert(document.value(json::json_pointer("/event/original"), std::string()));
    }
    EXPECT_EQ(written.size(), static_cast<std::size_t>(kBatches * kPerBatch));
    for (int n = 0; n < kBatches * kPerBatch; ++n)
    {
        // Each event exactly once. The assertion stops at the first wrong one instead of reporting
        // up to 20,000.
        ASSERT_EQ(written.count(text(n)), 1u) << "event " << n;
    }
}

// One sender's connection: a non-blocking connect, as a sender with a connect
// time-out makes it; -1 with errno when refused.
int connectAtOnce(const fs::path& socket)
{
    sockaddr_un address {};
    address.sun_family = AF_UNIX;
    socket.string().copy(address.sun_path, sizeof address.sun_path - 1);
    // On a non-blocking Unix socket a full backlog makes connect fail at once with EAGAIN, where a
    // blocking one would wait and hide the refusal.
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK, 0);
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0)
    {
        // close may overwrite errno, and the caller reports the reason of the failed connect.
        const int error = errno;
        ::close(fd);
        errno = error;
        return -1;
    }
    // The exchange itself waits, as long as a loaded engine takes.
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    // Bounds each recv to a minute. When it runs out, recv fails and postBatch judges whatever has
    // arrived by then.
    timeval patience {60, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &patience, sizeof patience);
    // The descriptor now belongs to the caller, which hands it to postBatch to be closed.
    return fd;
}

// "200" or "503 Retry-After: 1" (the status and that header of the answer), or what was wrong.
std::string postBatch(int fd, const std::string& body)
{
    const std::string head = "POST /events/enriched HTTP/1.1\r\nHost: localhost\r\nContent-Type: application/x-wev1\r\n"
                             "Content-Length: "
                             + std::to_string(body.size()) + "\r\n\r\n";
    const std::string whole = head + body;
    // send may take only part of the body, so the loop goes on from where it stopped. MSG_NOSIGNAL
    // turns a closed peer into an error result instead of a SIGPIPE that would end the test
    // program.
    for (size_t sent = 0; sent < whole.size();)
    {
        const auto n = ::send(fd, whole.data() + sent, whole.size() - sent, MSG_NOSIGNAL);
        if (n <= 0)
        {
            ::close(fd);
            return "send failed";
        }
        sent += static_cast<size_t>(n);
    }
    std::string answer;
    char buffer[4096];
    // Reads until the server closes the connection or the time-out set on the socket strikes. The
    // length in the answer is not looked at.
    for (ssize_t n; (n = ::recv(fd, buffer, sizeof buffer, 0)) > 0;)
    {
        answer.append(buffer, static_cast<size_t>(n));
    }
    ::close(fd);
    if (answer.rfind("HTTP/1.1 200", 0) == 0)
    {
        return "200";
    }
    if (answer.rfind("HTTP/1.1 503", 0) == 0)
    {
        // The line breaks on both sides make the match exact: a value of 10 would not pass for 1.
        return answer.find("\r\nRetry-After: 1\r\n") != std::string::npos ? "503 Retry-After: 1" : "503 without Retry-After";
    }
    return "answer: " + answer.substr(0, 80);
}

TEST(EngineSystemTest, SendersConnectingAtOnceAreEachAnsweredAndNoneRefused)
{
    systemtest::InstalledHome installed;
    ASSERT_TRUE(installed.install()) << verdictd::test::slurp(installed.installLog());
    fakeindexer::FakeIndexer indexer;
    verdictd::test::EngineProcess engine(smallQueue(installed, indexer), installed.scratch());
    ASSERT_TRUE(engine.waitFor("Scheduler started")) << engine.output();

    // Far more connects at once than the HTTP library's own backlog of 5 holds.
    constexpr int kSenders = 8;
    constexpr int kConnectsEach = 32;
    // Every connection sends the same 500 events. All 256 together make 128,000, far beyond the
    // queue of 8,192, so a 503 is as valid an answer as a 200.
    std::string body = kHeader + "\n";
    for (int i = 0; i < 500; ++i)
    {
        body += "E 1:" + kLocation + ":Dec 19 10:00:02 web01 sshd[2200]: Accepted password for user" + std::to_string(i)
                + " from 192.0.2.10 port 50000 ssh2\n";
    }
    // Holds every thread until all eight are there, so that their connects fall together.
    std::barrier start(kSenders);
    std::mutex lock;
    std::vector<std::string> outcomes;
    std::vector<std::thread> senders;
    for (int s = 0; s < kSenders; ++s)
    {
        senders.emplace_back(
            [&]
            {
                // Each thread opens all its connections before it posts on any, so that they pile
                // up at the listening socket. Posting after each connect would spread them out.
                std::vector<int> connected;
                std::vector<std::string> mine;
                start.arrive_and_wait();
                for (int c = 0; c < kConnectsEach; ++c)
                {
                    const int fd = connectAtOnce(installed.ingestSocket());
                    if (fd < 0)
                    {
                        // A refused connect is recorded as an outcome too. It keeps the total
                        // right and fails the check on the allowed answers, with its reason in the
                        // message.
                        mine.push_back(std::string("refused: ") + std::strerror(errno));
                    }
                    else
                    {
                        connected.push_back(fd);
                    }
                }
                for (const int fd : connected)
                {
                    mine.push_back(postBatch(fd, body));
                }
                // Results are gathered per thread and merged once, so the lock does not slow the
                // connects or posts. The checks run after the join, on the main thread.
                std::lock_guard guard(lock);
                outcomes.insert(outcomes.end(), mine.begin(), mine.end());
            });
    }
    for (auto& sender : senders)
    {
        sender.join();
    }
    // Each of the 8 × 32 connects must have left exactly one outcome, so none of the 256 can
    // vanish unnoticed.
    ASSERT_EQ(outcomes.size(), static_cast<size_t>(kSenders * kConnectsEach));
    for (const auto& outcome : outcomes)
    {
        EXPECT_TRUE(outcome == "200" || outcome == "503 Retry-After: 1") << outcome;
    }
    EXPECT_EQ(engine.stop(SIGTERM), 0) << engine.output();
}
} // namespace
