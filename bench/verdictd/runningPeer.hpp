// RunningPeer, rsyslog or syslog-ng as the peers benchmark runs them beside the engine.
#pragma once
// A syslog daemon that scripts/fetch-bench-peers.sh unpacked into a folder,
// started on the given CPUs in a temporary directory with a configuration of
// its own: it reads syslog lines from a unix stream socket, parses each into
// the fields the engine's decoders take from them (timestamp, host, program
// and pid; sshd's outcome, user, source address and port; cron's user and
// command) and writes those as one JSON object a line. rsyslog's mmnormalize
// parses the whole raw line with one rulebase; syslog-ng parses the header as
// it reads, its usual way, and its db-parser the message of each program.
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <thread>

#include "engineProcess.hpp"
#include "temp_dir.hpp"
#include "unixStream.hpp"

namespace verdictd::bench
{
enum class Peer
{
    Rsyslog,
    SyslogNg
};

namespace peer_config
{
// Workers past the first start at a thousand lines queued, not at their share
// of the queue; a queue four times the poster's window never delays the input.
constexpr const char* RSYSLOG = R"conf(global(workDirectory="@DIR@")
module(load="imptcp" threads="@THREADS@")
module(load="mmnormalize")
main_queue(queue.workerThreads="@THREADS@" queue.workerThreadMinimumMessages="1000" queue.size="400000")
template(name="json" type="list") {
    constant(value="{\"original\":\"") property(name="rawmsg" format="json")
    constant(value="\",\"message\":\"") property(name="msg" format="json")
    constant(value="\",\"fields\":") property(name="$!all-json") constant(value="}\n")
}
ruleset(name="parse") {
    action(type="mmnormalize" rulebase="@DIR@/rules.rb" useRawMsg="on")
    action(type="omfile" file="@DIR@/events.json" template="json" ioBufferSize="64k")
}
input(type="imptcp" path="@DIR@/in.sock" unlink="on" ruleset="parse")
)conf";

constexpr const char* RSYSLOG_RULES = R"conf(version=2
rule=sshd:<%pri:number%>%timestamp:date-rfc3164% %host:word% %program:char-to{"extradata":"["}%[%pid:number%]: %outcome:word% password for invalid user %user:word% from %srcip:ipv4% port %srcport:number% ssh2
rule=sshd:<%pri:number%>%timestamp:date-rfc3164% %host:word% %program:char-to{"extradata":"["}%[%pid:number%]: %outcome:word% password for %user:word% from %srcip:ipv4% port %srcport:number% ssh2
rule=cron:<%pri:number%>%timestamp:date-rfc3164% %host:word% %program:char-to{"extradata":":"}%: (%user:char-to{"extradata":")"}%) CMD (%command:char-to{"extradata":")"}%)
)conf";

// Flow control holds a connection back while the file's queue is full: without it syslog-ng drops lines.
constexpr const char* SYSLOG_NG = R"conf(@version: @VERSION@
options { threaded(yes); stats-freq(0); };
source s_in {
    unix-stream("@DIR@/in.sock" max-connections(64) log-iw-size(100000) log-fetch-limit(100)
                flags(expect-hostname) keep-hostname(yes));
};
parser p_db { db-parser(file("@DIR@/patterns.xml")); };
destination d_out {
    file("@DIR@/events.json" log-fifo-size(100000)
         template("$(format-json timestamp=${S_DATE} host=${HOST} program=${PROGRAM} pid=${PID} --key sshd.* --key cron.*)\n"));
};
log { source(s_in); parser(p_db); destination(d_out); flags(flow-control); };
)conf";

constexpr const char* SYSLOG_NG_PATTERNS = R"conf(<?xml version="1.0" encoding="UTF-8"?>
<patterndb version="4" pub_date="2024-01-01">
  <ruleset name="sshd" id="sshd">
    <pattern>sshd</pattern>
    <rules>
      <rule provider="bench" id="sshd-login" class="system">
        <patterns>
          <pattern>@ESTRING:sshd.outcome: @password for invalid user @ESTRING:sshd.user: @from @IPv4:sshd.srcip@ port @NUMBER:sshd.srcport@ ssh2</pattern>
          <pattern>@ESTRING:sshd.outcome: @password for @ESTRING:sshd.user: @from @IPv4:sshd.srcip@ port @NUMBER:sshd.srcport@ ssh2</pattern>
        </patterns>
      </rule>
    </rules>
  </ruleset>
  <ruleset name="cron" id="cron">
    <pattern>CRON</pattern>
    <rules>
      <rule provider="bench" id="cron-command" class="system">
        <patterns>
          <pattern>(@ESTRING:cron.user:)@ CMD (@ESTRING:cron.command:)@</pattern>
        </patterns>
      </rule>
    </rules>
  </ruleset>
</patterndb>
)conf";
} // namespace peer_config

class RunningPeer
{
public:
    // `threads`: the daemon's input threads and its workers.
    RunningPeer(Peer peer, const std::filesystem::path& root, const std::string& cpus, long threads)
    {
        namespace fs = std::filesystem;
        const auto daemon = root / (peer == Peer::Rsyslog ? "usr/sbin/rsyslogd" : "usr/sbin/syslog-ng");
        const auto modules = directoryOf(root, peer == Peer::Rsyslog ? "imptcp.so" : "libdbparser.so");
        if (!fs::exists(daemon) || modules.empty())
        {
            m_failure = "no " + daemon.string() + " with its modules: scripts/fetch-bench-peers.sh "
                        + root.string() + " fetches it";
            return;
        }
        const auto dir = m_dir.path().string();
        const std::map<std::string, std::string> values {{"@DIR@", dir},
                                                         {"@THREADS@", std::to_string(threads)},
                                                         {"@VERSION@", fs::path(modules).filename().string()}};
        // Writes a configuration file with the values in its text, and names it.
        const auto file = [&](const std::string& name, std::string text)
        {
            for (const auto& [key, value] : values)
            {
                for (auto at = text.find(key); at != std::string::npos; at = text.find(key, at + value.size()))
                {
                    text.replace(at, key.size(), value);
                }
            }
            std::ofstream(m_dir.path() / name) << text;
            return dir + "/" + name;
        };
        verdictd::test::Launch launch;
        launch.program = "/usr/bin/taskset";
        launch.workingDirectory = m_dir.path();
        // A zone named spares glibc a look at /etc/localtime for every timestamp.
        launch.environment = {{"LD_LIBRARY_PATH", libraryPath(root)}, {"TZ", "UTC"}};
        if (peer == Peer::Rsyslog)
        {
            file("rules.rb", peer_config::RSYSLOG_RULES);
            launch.arguments = {"-c", cpus, daemon.string(), "-n", "-f", file("rsyslog.conf", peer_config::RSYSLOG),
                                "-i", dir + "/pid", "-M", modules};
        }
        else
        {
            file("patterns.xml", peer_config::SYSLOG_NG_PATTERNS);
            launch.arguments = {"-c", cpus, daemon.string(), "-F", "--no-caps",
                                "-f", file("syslog-ng.conf", peer_config::SYSLOG_NG), "--module-path=" + modules,
                                "-R", dir + "/persist", "-p", dir + "/pid", "-c", dir + "/ctl",
                                "--worker-threads=" + std::to_string(threads)};
        }
        m_process.emplace(launch, m_dir.path());
        for (const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);;)
        {
            if (const int fd = connectUnixStream(ingest()); fd >= 0)
            {
                ::close(fd);
                break;
            }
            if (!m_process->running() || std::chrono::steady_clock::now() > deadline)
            {
                m_failure = daemon.filename().string() + " did not start: " + m_process->output();
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    }
    ~RunningPeer()
    {
        if (m_process)
        {
            m_process->stop(SIGTERM, std::chrono::seconds(10));
        }
    }

    // Why the daemon is not ready, or empty.
    const std::string& failure() const { return m_failure; }
    pid_t pid() const { return m_process->pid(); }
    bool running() { return m_process->running(); }
    std::filesystem::path ingest() const { return m_dir.path() / "in.sock"; }
    std::filesystem::path eventsFile() const { return m_dir.path() / "events.json"; }

    // The first of the first `sample` output lines that lacks a field of its
    // shape, or of the shapes the one that none of them has; empty when all parsed.
    std::string unparsed(std::size_t sample) const
    {
        std::ifstream in(eventsFile());
        bool sshd = false;
        bool cron = false;
        const auto has = [](const std::string& line, std::initializer_list<const char*> fields)
        {
            for (const auto* field : fields)
            {
                if (line.find(std::string("\"") + field + "\"") == std::string::npos)
                {
                    return false;
                }
            }
            return true;
        };
        std::string line;
        for (std::size_t n = 0; n < sample && std::getline(in, line); ++n)
        {
            if (!has(line, {"timestamp", "host", "program", "user"}))
            {
                return "a line was not parsed: " + line;
            }
            const bool login = has(line, {"pid", "outcome", "srcip", "srcport"});
            const bool command = has(line, {"command"});
            if (!login && !command)
            {
                return "a line was not parsed: " + line;
            }
            sshd = sshd || login;
            cron = cron || command;
        }
        return !sshd ? "no sshd line was parsed" : !cron ? "no cron line was parsed" : "";
    }

private:
    // The folder below `root` that holds `file`, or empty.
    static std::string directoryOf(const std::filesystem::path& root, const std::string& file)
    {
        std::error_code error;
        for (const auto& entry : std::filesystem::recursive_directory_iterator(root, error))
        {
            if (entry.path().filename() == file)
            {
                return entry.path().parent_path().string();
            }
        }
        return "";
    }

    // The folders below `root` that hold shared libraries, for the loader.
    static std::string libraryPath(const std::filesystem::path& root)
    {
        std::set<std::string> folders;
        std::error_code error;
        for (const auto& entry : std::filesystem::recursive_directory_iterator(root, error))
        {
            if (entry.path().filename().string().find(".so.") != std::string::npos)
            {
                folders.insert(entry.path().parent_path().string());
            }
        }
        std::string path;
        for (const auto& folder : folders)
        {
            path += (path.empty() ? "" : ":") + folder;
        }
        return path;
    }

    manager_config::test::TempDir m_dir;
    std::optional<verdictd::test::EngineProcess> m_process;
    std::string m_failure;
};
} // namespace verdictd::bench
