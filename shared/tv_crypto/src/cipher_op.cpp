// The Blowfish and AES-CBC ciphers of the agents' messages and the zlib helpers around
// them, called by the message codec.
#include <tv_crypto/cipher_op.h>

#include <cstring>

// OpenSSL 3 offers Blowfish through EVP only with the legacy provider; the block
// calls are always there.
#define OPENSSL_SUPPRESS_DEPRECATED
#include <openssl/blowfish.h>
#include <openssl/evp.h>
#include <zlib.h>

#include <agent_constants/agent_constants.h>
#include <shared/mem_op.h>

#include "cipher_internal.h"

namespace
{
// Wraps OpenSSL's Blowfish and AES-256 in CBC mode and zlib's one-call functions for the message
// codec. TV_SecMsgCipher picks the cipher; the two text-key functions under it supply the fixed
// vectors and check lengths before reaching the block code. Blowfish works on whole blocks without
// padding, while AES adds and removes its own. Results differ as well: Blowfish reports 1 for
// success, AES the output length.
constexpr size_t kAesKeySize = 32;

// EVP pads by default, so enciphering writes up to 16 bytes more than it reads: 20 bytes become
// 32, and 16 also become 32. The output buffer must have that room.
int aes(const unsigned char* input, int length, const unsigned char* key, const unsigned char* iv,
        unsigned char* output, bool encipher)
{
    if (length < 0)
    {
        return 0;
    }
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    if (ctx == nullptr)
    {
        return 0;
    }
    int written = 0;
    int last = 0;
    // The steps stop at the first failure. When deciphering, the final step checks the padding, so
    // output may already hold bytes when 0 is returned; only the returned length says whether they
    // count.
    const bool done = EVP_CipherInit_ex(ctx, EVP_aes_256_cbc(), nullptr, key, iv, encipher ? 1 : 0) == 1
                      && EVP_CipherUpdate(ctx, output, &written, input, length) == 1
                      && EVP_CipherFinal_ex(ctx, output + written, &last) == 1;
    EVP_CIPHER_CTX_free(ctx);
    return done ? written + last : 0;
}
} // namespace

namespace tv_crypto_detail
{
bool blowfishCbc(const unsigned char* input, unsigned char* output, size_t length, const unsigned char* key,
                 size_t keyLength, const unsigned char iv[8], bool encipher)
{
    // A partial last block would be read past the input's end.
    if (length % 8 != 0)
    {
        return false;
    }
    BF_KEY schedule;
    BF_set_key(&schedule, static_cast<int>(keyLength), key);
    unsigned char vector[8];
    // BF_cbc_encrypt overwrites its vector as it goes, so it gets a copy and the shared constant
    // stays intact for the next message.
    memcpy(vector, iv, sizeof vector);
    BF_cbc_encrypt(input, output, static_cast<long>(length), &schedule, vector, encipher ? BF_ENCRYPT : BF_DECRYPT);
    // The schedule is derived from the key and would otherwise stay on the stack.
    tv_FillBytes(&schedule, 0, sizeof schedule);
    return true;
}
} // namespace tv_crypto_detail

int TV_BF_Str(const char* input, char* output, const char* key, long length, int direction)
{
    if (length < 0)
    {
        return 0;
    }
    // Only direction 1 enciphers; any other value deciphers. A length of 0 counts as whole blocks
    // and gives 1.
    return tv_crypto_detail::blowfishCbc(reinterpret_cast<const unsigned char*>(input),
                                         reinterpret_cast<unsigned char*>(output), static_cast<size_t>(length),
                                         reinterpret_cast<const unsigned char*>(key), strlen(key),
                                         reinterpret_cast<const unsigned char*>(KELTO_BLOWFISH_IV), direction == 1)
               ? 1
               : 0;
}

int TV_AES_Encrypt(const unsigned char* input, int length, const unsigned char* key, const unsigned char* iv,
                   unsigned char* output)
{
    return aes(input, length, key, iv, output, true);
}

int TV_AES_Decrypt(const unsigned char* input, int length, const unsigned char* key, const unsigned char* iv,
                   unsigned char* output)
{
    return aes(input, length, key, iv, output, false);
}

int TV_AES_Str(const char* input, char* output, const char* key, long length, int direction)
{
    // The key must have 32 characters because EVP reads that many bytes without looking for a NUL;
    // of a longer key the rest is ignored. The upper limit on length keeps the casts to int below
    // from changing the value.
    if (strlen(key) < kAesKeySize || length < 0 || length > 0x7fffffff)
    {
        return 0;
    }
    const auto* in = reinterpret_cast<const unsigned char*>(input);
    const auto* k = reinterpret_cast<const unsigned char*>(key);
    const auto* iv = reinterpret_cast<const unsigned char*>(KELTO_AES_IV);
    auto* out = reinterpret_cast<unsigned char*>(output);
    return direction == 1 ? TV_AES_Encrypt(in, static_cast<int>(length), k, iv, out)
                          : TV_AES_Decrypt(in, static_cast<int>(length), k, iv, out);
}

int TV_SecMsgCipher(const char* input, char* output, const char* key, long length, int direction, int cipher)
{
    switch (cipher)
    {
        case TV_CIPHER_BLOWFISH: return TV_BF_Str(input, output, key, length, direction);
        case TV_CIPHER_AES: return TV_AES_Str(input, output, key, length, direction);
        // An unknown cipher gives -1, apart from the 0 of a failed operation.
        default: return -1;
    }
}

unsigned long TV_ZlibCompress(const char* input, char* output, unsigned long length, unsigned long capacity)
{
    // zlib reads this as the room available and replaces it with the size produced.
    uLongf written = capacity;
    if (compress2(reinterpret_cast<Bytef*>(output), &written, reinterpret_cast<const Bytef*>(input), length, 9)
        != Z_OK)
    {
        return 0;
    }
    // written can equal capacity, which is why the buffer needs one byte more than capacity.
    output[written] = '\0';
    return written;
}

unsigned long TV_ZlibUncompress(const char* input, char* output, unsigned long length, unsigned long capacity)
{
    uLongf written = capacity;
    // An output larger than capacity fails here, as does a damaged or cut stream. The buffer may
    // then hold part of the data without a closing zero. A valid stream of empty data also gives
    // 0.
    if (uncompress(reinterpret_cast<Bytef*>(output), &written, reinterpret_cast<const Bytef*>(input), length) != Z_OK)
    {
        return 0;
    }
    output[written] = '\0';
    return written;
}
