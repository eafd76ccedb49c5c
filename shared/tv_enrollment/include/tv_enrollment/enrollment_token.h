// The token calls of enrollment_token.cpp, for the enrollment daemon and its token commands.
#pragma once
// Enrollment tokens: the record, its base64url text form, the endpoint grammar,
// the operator's description and the HKDF keys tied to tokens and re-enrollment
// secrets. Nothing here logs; the credential never leaves in clear but in the
// token text itself.
#include <cstddef>
#include <cstdint>

#define ETOKEN_VERSION 1
#define ETOKEN_PIN_SIZE 32
#define ETOKEN_KEY_SIZE 32
#define ETOKEN_ID_SIZE 16
#define ETOKEN_SECRET_SIZE 16
#define ETOKEN_ID_TEXT_SIZE 22
#define ETOKEN_DEFAULT_PORT 1517
#define ETOKEN_DEFAULT_PATH "kelto-manager"

// A decoded token: exactly one of pin and ca is present. etoken_clear frees the texts, wipes the key's secret
// half and zeroes the rest; neither the key nor the token text is ever logged.
typedef struct enrollment_token_t
{
    int version; // the text form's version; ETOKEN_VERSION is the only one
    char* address; // owned: the endpoint of the agent HTTPS listener, as the endpoint grammar writes it
    int has_pin; // 1: pin is present
    unsigned char pin[ETOKEN_PIN_SIZE]; // SHA-256 of the DER public key of the CA of the listener's certificate
    char* ca; // owned, or null: PEM of the CA certificates the agent must trust
    int has_key; // 1: the token carries a credential
    unsigned char key[ETOKEN_KEY_SIZE]; // the credential: the 16-byte token identifier, then the 16-byte secret
} enrollment_token_t;

// An address split by etoken_endpoint_parse; it points into the address text and owns nothing.
typedef struct etoken_endpoint_t
{
    const char* host; // the host's first character (within the brackets when bracketed)
    size_t host_length; // its length in bytes
    int bracketed; // 1: the host was written in square brackets
    int has_port; // 1: a port followed the host
    long port; // that port, 1..65535
    int has_path; // 1: a "/" and a path followed
    const char* path; // the text after that "/", to the end of the address
} etoken_endpoint_t;

enum
{
    ETOKEN_OK = 0,
    ETOKEN_MALFORMED = 1,
    ETOKEN_BAD_VERSION = 2,
    ETOKEN_NO_ANCHOR = 3,
    ETOKEN_TWO_ANCHORS = 4,
    ETOKEN_BAD_PIN = 5,
    ETOKEN_BAD_KEY = 6,
    ETOKEN_BAD_ADDRESS = 7,
};

char* etoken_encode(const enrollment_token_t* token);
int etoken_decode(const char* text, enrollment_token_t* out);
void etoken_clear(enrollment_token_t* token);
const char* etoken_strerror(int code);
char* etoken_describe(const enrollment_token_t* token);

int etoken_endpoint_parse(const char* text, etoken_endpoint_t* out);
bool etoken_is_unreserved(int c);

int etoken_derive_token_key(const unsigned char secret[ETOKEN_SECRET_SIZE], unsigned char out[32]);
int etoken_derive_reenroll_key(const unsigned char secret[32], unsigned char out[32]);

// New unpadded base64url text; null above 1,610,612,733 bytes or when out of memory.
char* base64url_encode(const unsigned char* bytes, size_t length);
// Canonical text only; 0 with a new (unterminated) buffer, or -1.
int base64url_decode(const char* text, unsigned char** out, size_t* out_length);
// The decoded bytes of a canonical text of exactly `size` bytes into out; the copy made on the way is wiped.
bool base64url_decode_exact(const char* text, unsigned char* out, size_t size);
// 22 characters of canonical base64url for exactly 16 bytes.
bool etoken_is_token_id(const char* text);
