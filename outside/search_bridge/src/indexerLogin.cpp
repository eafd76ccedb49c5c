// IndexerLogin: the indexer user name and password read from the vault server's socket.
#include "indexerLogin.hpp"

#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <utility>

#include <nlohmann/json.hpp>
#include <tv_net/tv_net.h>

namespace search_bridge
{
namespace
{
constexpr std::chrono::seconds kReadInterval {1};
// The store waits up to 5 s for its lock before it answers.
constexpr int kAnswerSeconds = 8;
constexpr uint32_t kMaxAnswerBytes = 64 * 1024;

// One GET on an open connection; nullopt with the reason in `error`.
std::optional<std::string> ask(int fd, const std::string& key, std::string& error)
{
    const std::string request = "GET|indexer|" + key;
    if (TV_SendSecureTCP(fd, static_cast<uint32_t>(request.size()), request.data()) != 0)
    {
        error = std::string("cannot send a request: ") + std::strerror(errno);
        return std::nullopt;
    }
    std::string answer(kMaxAnswerBytes, '\0');
    const int length = TV_RecvSecureTCP(fd, answer.data(), kMaxAnswerBytes);
    if (length <= 0)
    {
        error = length == 0 ? "no answer" : std::string("no usable answer: ") + std::strerror(errno);
        return std::nullopt;
    }
    answer.resize(static_cast<std::size_t>(length));
    return keystoreValue(answer, error);
}
} // namespace

std::optional<std::string> keystoreValue(std::string_view answer, std::string& error)
{
    const auto parsed = nlohmann::json::parse(answer, nullptr, false);
    if (!parsed.is_object())
    {
        error = "the answer is not a JSON object";
        return std::nullopt;
    }
    const auto status = parsed.find("status");
    const auto value = parsed.find("value");
    if (status != parsed.end() && *status == "ok" && value != parsed.end() && value->is_string())
    {
        return value->get<std::string>();
    }
    const auto message = parsed.find("message");
    error = message != parsed.end() && message->is_string() ? boundedText(message->get<std::string>())
                                                             : "the answer holds no value";
    return std::nullopt;
}

IndexerLogin::IndexerLogin(std::string socketPath, LibraryLog log)
    : m_socketPath(std::move(socketPath))
    , m_log(std::move(log))
{
}

Login IndexerLogin::current()
{
    std::unique_lock lock(m_mutex);
    const auto now = Clock::now();
    if (!m_known && !m_reading && (!m_lastRead || now - *m_lastRead >= kReadInterval))
    {
        read(lock, now);
    }
    return m_login;
}

bool IndexerLogin::refresh(const Login& refused, Clock::time_point takenAt)
{
    std::unique_lock lock(m_mutex);
    // A refused request waits for a read on its way: it may bring the login the request lacked.
    m_readDone.wait(lock, [this] { return !m_reading; });
    if (m_login != refused)
    {
        return true;
    }
    // Requests refused together share one read: the later ones find it newer than their login.
    if (m_lastRead && *m_lastRead > takenAt)
    {
        return false;
    }
    read(lock, Clock::now());
    return m_login != refused;
}

void IndexerLogin::read(std::unique_lock<std::mutex>& lock, Clock::time_point now)
{
    m_lastRead = now;
    m_reading = true;
    lock.unlock();
    std::string error;
    std::optional<Login> login;
    const int fd = TV_ConnectUnixDomainTimeout(m_socketPath.c_str(), kAnswerSeconds);
    // A store not listening yet is expected at start; a store that fails its answers is not.
    const bool connected = fd >= 0;
    if (!connected)
    {
        error = std::string("cannot connect: ") + std::strerror(errno);
    }
    else
    {
        auto username = ask(fd, "username", error);
        auto password = username ? ask(fd, "password", error) : std::nullopt;
        ::close(fd);
        if (username && password)
        {
            login = Login {std::move(*username), std::move(*password)};
        }
    }
    lock.lock();
    m_reading = false;
    m_readDone.notify_all();

    // Never the password, in no line.
    std::string outcome;
    if (!login)
    {
        outcome = "unread: " + error;
        if (outcome != m_reported)
        {
            SB_LOG(m_log, m_known || connected ? LogLevel::Warning : LogLevel::Debug,
                   "Cannot read the indexer login from the key store at '%s' (%s); %s", m_socketPath.c_str(),
                   error.c_str(), m_known ? "keeping the one read before" : "requests carry none until it answers");
        }
    }
    else
    {
        outcome = "user: " + login->username;
        if (outcome != m_reported || login->password != m_login.password)
        {
            if (login->username.empty())
            {
                SB_LOG(m_log, LogLevel::Info, "The key store holds no indexer user name; requests carry no login");
            }
            else
            {
                SB_LOG(m_log, LogLevel::Info, "Indexer login of user '%s' read from the key store",
                       boundedText(login->username).c_str());
            }
        }
        m_login = std::move(*login);
        m_known = true;
    }
    m_reported = std::move(outcome);
}
} // namespace search_bridge
