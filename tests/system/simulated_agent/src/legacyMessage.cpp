// The legacy secure message: key from id, name and raw key, zlib and AES-256-CBC.
#include <simulated_agent/legacyMessage.hpp>

#include <openssl/evp.h>
#include <openssl/rand.h>
#include <zlib.h>

#include <cstdio>
#include <memory>
#include <stdexcept>

#include <agent_constants/agent_constants.h>

namespace simulated_agent
{
namespace
{
// Builds and opens the legacy protocol's secure messages. Sending takes the next counter pair,
// puts a digest in front of the counted text, then compresses, pads and enciphers it; opening
// undoes these steps in reverse and gives nothing at the first one that fails. Both directions
// share the aes helper and a key from legacyCipherKey. On the sending side a library failure
// throws instead.
constexpr std::size_t PAYLOAD_HEADER = 53;

// Gives 32 lower-case characters, the exact form that the payload check compares as text.
std::string md5Hex(std::string_view bytes)
{
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (EVP_Digest(bytes.data(), bytes.size(), digest, &length, EVP_md5(), nullptr) != 1)
    {
        throw std::runtime_error("MD5 failed");
    }
    std::string hex;
    char pair[3];
    for (unsigned int i = 0; i < length; ++i)
    {
        std::snprintf(pair, sizeof(pair), "%02x", digest[i]);
        hex += pair;
    }
    return hex;
}

// AES-256-CBC with PKCS#7 padding under the message key's first 32 characters and the fixed vector.
std::optional<std::string> aes(std::string_view cipherKey, std::string_view input, bool encrypt)
{
    // EVP reads 32 key bytes from the pointer without knowing the view's length, so a shorter key
    // must be refused first.
    if (cipherKey.size() < 32)
    {
        return std::nullopt;
    }
    std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)> context(EVP_CIPHER_CTX_new(), EVP_CIPHER_CTX_free);
    const auto* key = reinterpret_cast<const unsigned char*>(cipherKey.data());
    const auto* iv = reinterpret_cast<const unsigned char*>(KELTO_AES_IV);
    if (!context || EVP_CipherInit_ex(context.get(), EVP_aes_256_cbc(), nullptr, key, iv, encrypt ? 1 : 0) != 1)
    {
        return std::nullopt;
    }
    // Padding can add up to one 16-byte block when enciphering, so 32 spare bytes are enough in
    // both directions.
    std::string output(input.size() + 32, '\0');
    int written = 0;
    int last = 0;
    auto* out = reinterpret_cast<unsigned char*>(output.data());
    // When deciphering, the final call also checks the padding, so a wrong key or a cut message
    // usually fails here.
    if (EVP_CipherUpdate(context.get(), out, &written, reinterpret_cast<const unsigned char*>(input.data()),
                         static_cast<int>(input.size()))
            != 1
        || EVP_CipherFinal_ex(context.get(), out + written, &last) != 1)
    {
        return std::nullopt;
    }
    output.resize(static_cast<std::size_t>(written + last));
    return output;
}
} // namespace

std::string legacyCipherKey(std::string_view id, std::string_view name, std::string_view rawKey)
{
    const auto joined = md5Hex(md5Hex(name) + md5Hex(id));
    // 32 characters of the raw key's digest plus 15 of the joined digest make 47. The aes helper
    // uses the first 32.
    return md5Hex(rawKey) + joined.substr(0, 15);
}

void MessageCounter::next()
{
    // From local 9996 the next value is 9997; from 9997 the global counter goes up and the local
    // one restarts at 1.
    if (m_local > 9996)
    {
        m_local = 0;
        ++m_global;
    }
    ++m_local;
}

std::string secureMessage(std::string_view cipherKey, MessageCounter& counter, std::string_view text)
{
    counter.next();
    unsigned short random = 0;
    RAND_bytes(reinterpret_cast<unsigned char*>(&random), sizeof(random));
    char header[32];
    // The widths are part of the format: 5 + 10 + 1 + 4 + 1 gives 21 characters, and the reader
    // finds the fields by position.
    std::snprintf(header, sizeof(header), "%05hu%010u:%04u:", random, counter.global(), counter.local());
    std::string body = header;
    body.append(text);
    // The digest covers the random number, the counters and the text, so a change in any of them
    // shows when the message is opened.
    const std::string payload = md5Hex(body) + body;

    uLongf size = compressBound(payload.size());
    std::string stream(size, '\0');
    if (compress2(reinterpret_cast<Bytef*>(stream.data()), &size, reinterpret_cast<const Bytef*>(payload.data()),
                  payload.size(), 9)
        != Z_OK)
    {
        throw std::runtime_error("zlib failed");
    }
    stream.resize(size);
    // Adds 1 to 8 marks, never none: a 61-byte stream gets 3 to reach 64, and a 64-byte one gets
    // 8.
    const std::string padded = std::string(8 - stream.size() % 8, '!') + stream;
    const auto ciphertext = aes(cipherKey, padded, true);
    if (!ciphertext)
    {
        throw std::runtime_error("AES failed");
    }
    return KELTO_SECMSG_AES_PREFIX + *ciphertext;
}

std::optional<std::string> openSecureMessage(std::string_view cipherKey, std::string_view message)
{
    const std::string_view prefix = KELTO_SECMSG_AES_PREFIX;
    if (message.substr(0, prefix.size()) != prefix)
    {
        return std::nullopt;
    }
    const auto clear = aes(cipherKey, message.substr(prefix.size()), false);
    if (!clear)
    {
        return std::nullopt;
    }
    // A zlib stream does not begin with "!", so the first other character is its start. Position 0
    // means no padding, and npos means nothing but padding or an empty text.
    const auto start = clear->find_first_not_of('!');
    if (start == 0 || start == std::string::npos)
    {
        return std::nullopt;
    }
    // This is also the size limit: a payload that would inflate beyond 65536 bytes makes
    // uncompress fail.
    std::string payload(65536, '\0');
    uLongf size = payload.size();
    if (uncompress(reinterpret_cast<Bytef*>(payload.data()), &size, reinterpret_cast<const Bytef*>(clear->data() + start),
                   clear->size() - start)
        != Z_OK)
    {
        return std::nullopt;
    }
    payload.resize(size);
    // After the 32-character digest, the colons sit at 32 + 15 = 47 and 32 + 20 = 52, and the text
    // starts at 53. A payload of exactly 53 has no text and is refused. The size test comes first
    // because it makes the fixed positions valid.
    if (payload.size() <= PAYLOAD_HEADER || md5Hex(std::string_view(payload).substr(32)) != payload.substr(0, 32)
        || payload[47] != ':' || payload[52] != ':')
    {
        return std::nullopt;
    }
    return payload.substr(PAYLOAD_HEADER);
}

std::string legacyFrame(std::string_view bytes)
{
    const auto length = static_cast<std::uint32_t>(bytes.size());
    std::string frame;
    // Lowest byte first: a length of 300 is written as 2C 01 00 00.
    for (int shift = 0; shift < 32; shift += 8)
    {
        frame += static_cast<char>((length >> shift) & 0xff);
    }
    frame.append(bytes);
    return frame;
}

} // namespace simulated_agent
