// The ciphers of cipher_op.cpp, under secure_msg.cpp's message codec.
#pragma once
// The two ciphers of the agents' secure messages and the zlib helpers around them.
// Both ciphers run CBC under the fixed vectors of agent_constants: the wire format
// is the agents' and cannot change (no per-message IV, 64-bit Blowfish blocks).

#define TV_CIPHER_BLOWFISH 0
#define TV_CIPHER_AES 1

// Direction 1 enciphers, 0 deciphers. Blowfish: the length in place, a multiple of
// 8 (1, or 0 for another length); AES: the output length, 0 on failure.
int TV_SecMsgCipher(const char* input, char* output, const char* key, long length, int direction, int cipher);
// The whole key text is the Blowfish key.
int TV_BF_Str(const char* input, char* output, const char* key, long length, int direction);
// The first 32 characters of the key text are the AES-256 key.
int TV_AES_Str(const char* input, char* output, const char* key, long length, int direction);
// AES-256-CBC with PKCS#7 padding; the output length, 0 on any failure (bad padding too).
int TV_AES_Encrypt(const unsigned char* input, int length, const unsigned char* key, const unsigned char* iv,
                   unsigned char* output);
int TV_AES_Decrypt(const unsigned char* input, int length, const unsigned char* key, const unsigned char* iv,
                   unsigned char* output);

// Output buffers hold capacity + 1 bytes: a zero byte follows the data.
// Level 9; the compressed length, 0 on failure.
unsigned long TV_ZlibCompress(const char* input, char* output, unsigned long length, unsigned long capacity);
// The decompressed length, 0 on failure (also for an output that does not fit).
unsigned long TV_ZlibUncompress(const char* input, char* output, unsigned long length, unsigned long capacity);
