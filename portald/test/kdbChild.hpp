// The database daemon run as a child of the test, for the control-message and
// shared-file tests that need agents and groups stored.
#pragma once
// kelto-manager-db started as a child on the test's home (the current directory),
// so that the daemon's client reaches it on queue/sockets/kdb.sock.
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>

#include <cjson/cJSON.h>
#include <pwd.h>
#include <sys/wait.h>
#include <unistd.h>

#include <daemon_clients/keltodb_op.h>
#include <testkit/spawn.hpp>

class KdbChild
{
public:
    static bool available() { return geteuid() == 0 && getpwnam("kelto-manager") != nullptr; }

    // false when the daemon did not come up.
    bool start(const std::filesystem::path& home)
    {
        namespace fs = std::filesystem;
        for (const char* dir : {"queue/sockets", "queue/db", "var/run", "logs", "etc"})
        {
            fs::create_directories(home / dir);
        }
        fs::copy_file(KELTO_MINIMAL_CONF, home / "etc/kelto-manager.conf", fs::copy_options::overwrite_existing);
        fs::permissions(home, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec
                                  | fs::perms::others_read | fs::perms::others_exec);
        const std::string chown = "chown -R kelto-manager:kelto-manager '" + home.string() + "'";
        if (std::system(chown.c_str()) != 0)
        {
            return false;
        }
        testkit::ChildLaunch daemon;
        daemon.program = KELTO_DB_PROGRAM;
        daemon.arguments = {"-f", "-c", (home / "etc/kelto-manager.conf").string()};
        daemon.environment = testkit::environmentWithHome(home.string());
        daemon.workingDirectory = fs::current_path();
        daemon.standardError = "/dev/null";
        m_pid = testkit::spawn(daemon);
        for (int i = 0; i < 400 && !fs::exists(home / KDB_LOCAL_SOCK); ++i)
        {
            std::this_thread::sleep_for(std::chrono::milliseconds(25));
        }
        return fs::exists(home / KDB_LOCAL_SOCK);
    }
    void stop()
    {
        if (m_pid > 0)
        {
            kill(m_pid, SIGKILL);
            waitpid(m_pid, nullptr, 0);
            m_pid = -1;
        }
    }
    ~KdbChild() { stop(); }

    // One command; the answer's text ("ok [...]", "err ...").
    static std::string ask(const std::string& query)
    {
        int sock = kdbc_connect_timeout(5);
        std::string answer(65536, '\0');
        const int result = kdbc_query(sock, query.c_str(), answer.data(), answer.size());
        kdbc_close(&sock);
        return result == 0 ? std::string(answer.c_str()) : "<failed>";
    }
    // A column of the agent's row, as text.
    static std::string column(int id, const char* name)
    {
        const std::string answer = ask("global sql SELECT " + std::string(name) + " AS v FROM agent WHERE id = "
                                       + std::to_string(id));
        if (answer.rfind("ok ", 0) != 0)
        {
            return answer;
        }
        cJSON* root = cJSON_Parse(answer.c_str() + 3);
        const cJSON* value = cJSON_GetObjectItem(cJSON_GetArrayItem(root, 0), "v");
        std::string out = cJSON_IsString(value) ? value->valuestring
                          : cJSON_IsNumber(value) ? std::to_string(value->valueint)
                                                  : "<null>";
        cJSON_Delete(root);
        return out;
    }

private:
    pid_t m_pid = -1;
};
