// The key store socket's requests parsed, run against the store and answered in JSON.
#include "keystoreRequest.hpp"

#include <chrono>
#include <stdexcept>

#include <nlohmann/json.hpp>

#include "vault_server/keystore.hpp"

namespace vault
{
namespace
{
// Handed to the store with each get and put. These calls run on the server's thread, so time spent
// waiting here also delays the other clients.
constexpr std::chrono::milliseconds LOCK_TIMEOUT(5000);

struct Request
{
    std::string operation;
    std::string columnFamily;
    std::string key;
    std::string value;
};

// Splits at the first three bars only, so a value may hold bars itself: "PUT|f|k|a|b" has them at
// 3, 5 and 7 and gives the value "a|b". Two bars are required; empty fields between them are
// passed on as they are.
Request parseRequest(std::string_view text)
{
    const auto first = text.find('|');
    if (first == std::string_view::npos || first + 1 == text.size())
    {
        throw std::runtime_error("Invalid query format");
    }
    const auto second = text.find('|', first + 1);
    if (second == std::string_view::npos)
    {
        throw std::runtime_error("Invalid query format");
    }
    const auto third = text.find('|', second + 1);
    Request request;
    request.operation = text.substr(0, first);
    request.columnFamily = text.substr(first + 1, second - first - 1);
    // Without a third bar the rest is the key and the value stays empty, so "PUT|f|e" stores an
    // empty value.
    if (third == std::string_view::npos)
    {
        request.key = text.substr(second + 1);
    }
    else
    {
        request.key = text.substr(second + 1, third - second - 1);
        request.value = text.substr(third + 1);
    }
    return request;
}

// The JSON object sorts its members by name, so the order of the answer's text does not depend on
// the order written here.
nlohmann::json done(const Request& request, const char* operation)
{
    return {{"columnFamily", request.columnFamily}, {"key", request.key}, {"operation", operation}, {"status", "ok"}};
}

// Operation names match by exact case, so "get" falls through to the unknown-operation answer.
// Parse and store failures leave as exceptions for answerKeystoreRequest to turn into an error
// answer.
nlohmann::json runRequest(std::string_view text, const std::string& storePath, const std::string& keyPath)
{
    const auto request = parseRequest(text);
    if (request.operation == "GET")
    {
        std::string value;
        Keystore::get(request.columnFamily, request.key, value, LOCK_TIMEOUT, storePath, keyPath);
        auto answer = done(request, "get");
        answer["value"] = value;
        return answer;
    }
    if (request.operation == "PUT")
    {
        Keystore::put(request.columnFamily, request.key, request.value, LOCK_TIMEOUT, storePath, keyPath);
        return done(request, "put");
    }
    if (request.operation == "DELETE")
    {
        // Clients read a deleted key back as the empty value.
        Keystore::put(request.columnFamily, request.key, std::string(), LOCK_TIMEOUT, storePath, keyPath);
        return done(request, "delete");
    }
    return {{"message", "Unknown operation"}, {"status", "error"}};
}
} // namespace

std::string answerKeystoreRequest(std::string_view request, const std::string& storePath, const std::string& keyPath)
{
    nlohmann::json answer;
    try
    {
        answer = runRequest(request, storePath, keyPath);
    }
    catch (const std::exception& e)
    {
        answer = {{"message", e.what()}, {"status", "error"}};
    }
    // Outside the try on purpose of the contract: text that is not UTF-8 makes dump throw, and the
    // caller gets that exception instead of an error answer.
    return answer.dump();
}

// The answer is complete before the client is looked up, so a failure to serialise it leaves this
// function with nothing sent.
void processKeystoreRequest(KeystoreServer& server, int fd, const char* data, unsigned int size)
{
    const auto answer =
        answerKeystoreRequest(std::string_view(data, size), Keystore::DEFAULT_PATH, Keystore::DEFAULT_KEY_PATH);
    const auto client = server.getClient(fd);
    if (!client)
    {
        throw std::out_of_range("Client not found");
    }
    try
    {
        client->send(answer.data(), static_cast<uint32_t>(answer.size()));
    }
    catch (const std::exception&)
    {
        // The rest is queued in the socket; flushed once it is writable.
        if (!server.watchClient(fd, EPOLLIN | EPOLLOUT))
        {
            // EPOLLIN stays in the mask so that the client's further requests are still read while
            // output is pending.
            std::cerr << "Error modifying FD from interface." << '\n';
        }
    }
}
} // namespace vault
