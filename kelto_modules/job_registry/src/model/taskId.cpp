// The task ids: a digest of the joined fields, cut and shaped as a UUID.
#include <job_registry/taskId.hpp>

#include <array>
#include <memory>
#include <mutex>
#include <span>
#include <stdexcept>

#include <text/hex.hpp>
#include <openssl/crypto.h>
#include <openssl/evp.h>

namespace job_registry::taskId
{
namespace
{
// Must run before the first digest call, since OpenSSL otherwise initialises itself with its
// defaults. The NO_ATEXIT option keeps it from registering its cleanup at process exit, so threads
// still hashing then do not lose the library's state.
void initialiseCrypto()
{
    static std::once_flag once;
    // call_once raises a system error itself when it cannot run; the library's own result is not needed.
    std::call_once(once,
                   []
                   {
                       OPENSSL_init_crypto(OPENSSL_INIT_LOAD_CONFIG | OPENSSL_INIT_ADD_ALL_CIPHERS
                                               | OPENSSL_INIT_ADD_ALL_DIGESTS | OPENSSL_INIT_NO_ATEXIT,
                                           nullptr);
                   });
}

std::array<unsigned char, 32> sha256(std::string_view bytes)
{
    initialiseCrypto();
    // The deleter frees the context on each throwing path below as well as on return.
    const std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> context(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
    if (!context)
    {
        throw std::runtime_error("Error creating EVP_MD_CTX.");
    }
    if (EVP_DigestInit_ex(context.get(), EVP_sha256(), nullptr) != 1)
    {
        throw std::runtime_error("Error initializing EVP_MD_CTX.");
    }
    if (EVP_DigestUpdate(context.get(), bytes.data(), bytes.size()) != 1)
    {
        throw std::runtime_error("Error updating EVP_MD_CTX.");
    }
    std::array<unsigned char, 32> digest {};
    unsigned int length = 0;
    if (EVP_DigestFinal_ex(context.get(), digest.data(), &length) != 1 || length != digest.size())
    {
        throw std::runtime_error("Error getting digest final.");
    }
    return digest;
}
} // namespace

namespace
{
// Joins the fields with colons and leaves out an empty source together with its colon: "s1",
// "001", "scan", 1700 gives "s1:001:scan:1700", and without a source "001:scan:1700". The ids are
// digests of exactly these bytes, so a change of order or separator changes the id of the same
// task.
std::string agentTaskInput(std::string_view sourceId,
                           std::string_view agentId,
                           std::string_view taskType,
                           std::int64_t createTime)
{
    std::string input;
    if (!sourceId.empty())
    {
        input.append(sourceId).append(":");
    }
    input.append(agentId).append(":").append(taskType).append(":").append(std::to_string(createTime));
    return input;
}

// Keeps the first 16 of the 32 digest bytes, which are 32 hex digits, and adds four hyphens for a
// 36-character id in 8-4-4-4-12 form. The UUID version and variant bits are not set.
std::string shapedId(const std::string& input)
{
    const auto digest = sha256(input);
    std::string id = base::utils::hexOf(std::span(digest).first(16));
    // Goes from right to left so that each insertion leaves the smaller offsets valid. In
    // ascending order the later hyphens would land too early.
    for (const std::size_t at : {20, 16, 12, 8})
    {
        id.insert(at, 1, '-');
    }
    return id;
}
} // namespace

std::string forAgentTask(std::string_view sourceId,
                         std::string_view agentId,
                         std::string_view taskType,
                         std::int64_t createTime)
{
    return shapedId(agentTaskInput(sourceId, agentId, taskType, createTime));
}

// The payload takes part in the digest, so tasks that agree in all other fields, creation time
// included, still get different ids when their payloads differ.
std::string forAgentTaskPayload(std::string_view sourceId,
                                std::string_view agentId,
                                std::string_view taskType,
                                std::int64_t createTime,
                                std::string_view payload)
{
    return shapedId(agentTaskInput(sourceId, agentId, taskType, createTime).append(":").append(payload));
}

// Depends on nothing but the schedule and the slot, so computing it again for the same slot yields
// the same id. It is the full 64 hex digits, not the UUID shape.
std::string forScheduledRun(std::string_view scheduleId, std::int64_t slot)
{
    std::string input = "mt:sched:";
    input.append(scheduleId).append(":").append(std::to_string(slot));
    return sha256Hex(input);
}

std::string sha256Hex(std::string_view bytes)
{
    return base::utils::hexOf(sha256(bytes));
}

} // namespace job_registry::taskId
