// sealRecord and openRecord: AES-256-GCM under a wrapped data key, bound to family and key.
#include "sealedRecord.hpp"

#include <cstdint>
#include <stdexcept>
#include <string_view>

#include <openssl/evp.h>
#include <openssl/rand.h>

#include "cipherContext.hpp"

namespace vault
{
namespace
{
// Seals a value under a fresh random data key and stores that key in the same record, itself
// sealed under the master key. sealRecord lays out the whole record and calls gcmSeal twice;
// openRecord goes the other way, unwrapping the data key with gcmOpen before it can decrypt the
// value. Both steps authenticate the same associated data, built from the format byte, family and
// key, so a record copied under another name does not open. The offsets below are shared by both
// directions and define the stored layout.
constexpr size_t NONCE_SIZE = 12;
constexpr size_t TAG_SIZE = 16;
constexpr size_t DATA_KEY_SIZE = 32;
constexpr size_t KEY_NONCE_AT = 1;
constexpr size_t WRAPPED_KEY_AT = KEY_NONCE_AT + NONCE_SIZE;
constexpr size_t KEY_TAG_AT = WRAPPED_KEY_AT + DATA_KEY_SIZE;
constexpr size_t VALUE_NONCE_AT = KEY_TAG_AT + TAG_SIZE;
constexpr size_t VALUE_AT = VALUE_NONCE_AT + NONCE_SIZE;
// The offsets add up to: format byte at 0, key nonce at 1, wrapped key at 13, key tag at 45, value
// nonce at 61, value at 73. With the 16-byte value tag at the end, an empty value takes 89 bytes
// and a 5-byte value 94.
constexpr size_t SMALLEST_RECORD = VALUE_AT + TAG_SIZE;

// Four bytes, lowest first, whatever the machine's byte order: 300 becomes 2C 01 00 00.
void appendLength(std::string& out, size_t length)
{
    for (int shift = 0; shift < 32; shift += 8)
    {
        out.push_back(static_cast<char>((static_cast<uint32_t>(length) >> shift) & 0xFF));
    }
}

// Lengths first, so no other family and key give the same bytes.
std::string associatedData(const std::string& columnFamily, const std::string& key)
{
    // Without the lengths, family "ab" with key "c" and family "a" with key "bc" would both
    // contribute "abc". Changing anything in this layout makes existing records fail to open.
    std::string data(1, static_cast<char>(RECORD_FORMAT));
    appendLength(data, columnFamily.size());
    data += columnFamily;
    appendLength(data, key.size());
    data += key;
    return data;
}

const unsigned char* bytesOf(std::string_view text)
{
    return reinterpret_cast<const unsigned char*>(text.data());
}

void randomBytes(unsigned char* out, size_t size)
{
    if (RAND_bytes(out, static_cast<int>(size)) != 1)
    {
        throw std::runtime_error("Error generating random bytes for key/iv");
    }
}

// Writes the ciphertext (as long as the input) to out and the tag to tag.
void gcmSeal(const unsigned char* key,
             const unsigned char* nonce,
             std::string_view aad,
             const unsigned char* in,
             size_t size,
             unsigned char* out,
             unsigned char* tag)
{
    const auto context = newCipherContext();
    int written = 0;
    // No nonce length is set, so the cipher's default of 12 bytes applies, which NONCE_SIZE has to
    // match. The update with a null output only feeds in the associated data.
    if (EVP_EncryptInit_ex(context.get(), EVP_aes_256_gcm(), nullptr, key, nonce) != 1 ||
        EVP_EncryptUpdate(context.get(), nullptr, &written, bytesOf(aad), static_cast<int>(aad.size())) != 1)
    {
        throw std::runtime_error("Error initializing encryption operation");
    }
    if (size > 0 && EVP_EncryptUpdate(context.get(), out, &written, in, static_cast<int>(size)) != 1)
    {
        throw std::runtime_error("Error encrypting message");
    }
    // For an empty value, written still holds the associated data's length from the first update,
    // so it must not be used as an offset into out.
    if (EVP_EncryptFinal_ex(context.get(), out + (size > 0 ? written : 0), &written) != 1 ||
        EVP_CIPHER_CTX_ctrl(context.get(), EVP_CTRL_GCM_GET_TAG, static_cast<int>(TAG_SIZE), tag) != 1)
    {
        throw std::runtime_error("Error finalizing encryption");
    }
}

// False when the tag does not match.
bool gcmOpen(const unsigned char* key,
             const unsigned char* nonce,
             std::string_view aad,
             const unsigned char* in,
             size_t size,
             const unsigned char* tag,
             unsigned char* out)
{
    const auto context = newCipherContext();
    int written = 0;
    if (EVP_DecryptInit_ex(context.get(), EVP_aes_256_gcm(), nullptr, key, nonce) != 1 ||
        EVP_DecryptUpdate(context.get(), nullptr, &written, bytesOf(aad), static_cast<int>(aad.size())) != 1)
    {
        throw std::runtime_error("Error initializing decryption operation");
    }
    // The plaintext lands in out before the tag has been checked; callers may use it only when the
    // function returns true.
    if (size > 0 && EVP_DecryptUpdate(context.get(), out, &written, in, static_cast<int>(size)) != 1)
    {
        return false;
    }
    if (EVP_CIPHER_CTX_ctrl(
            context.get(), EVP_CTRL_GCM_SET_TAG, static_cast<int>(TAG_SIZE), const_cast<unsigned char*>(tag)) != 1)
    {
        throw std::runtime_error("Error initializing decryption operation");
    }
    // GCM has no bytes left to write at the end; the call is made for its tag check, and this
    // buffer just gives it somewhere to point.
    unsigned char rest[16];
    return EVP_DecryptFinal_ex(context.get(), rest, &written) == 1;
}
} // namespace

std::string sealRecord(const SecretBytes& masterKey,
                       const std::string& columnFamily,
                       const std::string& key,
                       const std::string& value)
{
    const auto aad = associatedData(columnFamily, key);
    // Drawn anew on each call, so sealing the same value twice gives different records.
    SecretBytes dataKey(DATA_KEY_SIZE);
    randomBytes(dataKey.bytes.data(), DATA_KEY_SIZE);

    std::string record(SMALLEST_RECORD + value.size(), '\0');
    auto* out = reinterpret_cast<unsigned char*>(record.data());
    out[0] = RECORD_FORMAT;
    // GCM must not see the same nonce twice under one key. This one matters most, because the
    // master key wraps the data key of every record.
    randomBytes(out + KEY_NONCE_AT, NONCE_SIZE);
    randomBytes(out + VALUE_NONCE_AT, NONCE_SIZE);
    gcmSeal(masterKey.bytes.data(),
            out + KEY_NONCE_AT,
            aad,
            dataKey.bytes.data(),
            DATA_KEY_SIZE,
            out + WRAPPED_KEY_AT,
            out + KEY_TAG_AT);
    // The value's tag follows its ciphertext directly: for a 5-byte value it starts at 73 + 5 =
    // 78.
    gcmSeal(dataKey.bytes.data(),
            out + VALUE_NONCE_AT,
            aad,
            bytesOf(value),
            value.size(),
            out + VALUE_AT,
            out + VALUE_AT + value.size());
    return record;
}

std::string openRecord(const SecretBytes& masterKey,
                       const std::string& columnFamily,
                       const std::string& key,
                       const std::string& record)
{
    // One message for a short record, a wrong format byte and a failed tag; it names the key but
    // not the value.
    const auto failure = [&key] {
        return std::runtime_error("Stored value for key '" + key + "' could not be authenticated");
    };
    const auto* in = bytesOf(record);
    // The size is tested first, so in[0] and the fixed offsets below stay inside the record.
    if (record.size() < SMALLEST_RECORD || in[0] != RECORD_FORMAT)
    {
        throw failure();
    }
    const auto aad = associatedData(columnFamily, key);
    SecretBytes dataKey(DATA_KEY_SIZE);
    if (!gcmOpen(masterKey.bytes.data(),
                 in + KEY_NONCE_AT,
                 aad,
                 in + WRAPPED_KEY_AT,
                 DATA_KEY_SIZE,
                 in + KEY_TAG_AT,
                 dataKey.bytes.data()))
    {
        throw failure();
    }
    // Cannot wrap below zero after the size check above; 0 stands for an empty value, whose tag is
    // still verified.
    const auto size = record.size() - SMALLEST_RECORD;
    SecretBytes plaintext(size);
    if (!gcmOpen(dataKey.bytes.data(),
                 in + VALUE_NONCE_AT,
                 aad,
                 in + VALUE_AT,
                 size,
                 in + VALUE_AT + size,
                 plaintext.bytes.data()))
    {
        throw failure();
    }
    // Reached only when both tags matched, so unauthenticated plaintext never leaves this
    // function.
    return {plaintext.bytes.begin(), plaintext.bytes.end()};
}
} // namespace vault
