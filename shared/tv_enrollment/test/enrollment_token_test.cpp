// Tests of enrollment tokens: the endpoint grammar and label limits, canonical encoding,
// round trips, refused records and texts, descriptions without the secret, the HKDF keys.
#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include <tv_enrollment/enrollment_token.h>

namespace
{
// Exercises the token library through its public functions, from endpoint parsing to key
// derivation. Most tests are tables: the helpers here build base64url texts and JSON tokens, the
// library parses or decodes them, and the result code is compared with the row's. Where a result
// could be wrong in the same way on both sides, as with digests and derived keys, the expected
// value comes from the openssl command line, so those tests need a shell with openssl and
// sha256sum. Texts returned by the library are released with free(), decoded records with
// etoken_clear().
std::string b64(const std::string& bytes)
{
    char* text = base64url_encode(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
    std::string out = text ? text : "";
    free(text);
    return out;
}

std::string pinText(size_t bytes)
{
    return b64(std::string(bytes, '\x11'));
}

// The record starts uninitialised and is cleared whatever the result, so this relies on
// etoken_decode() leaving it in a clearable state on failure too.
int decodeJson(const std::string& json)
{
    enrollment_token_t token;
    int rc = etoken_decode(b64(json).c_str(), &token);
    etoken_clear(&token);
    return rc;
}

// Returns only standard output. A command that cannot be started gives an empty string, which then
// fails the caller's comparison.
std::string run(const std::string& command)
{
    std::string out;
    std::unique_ptr<FILE, int (*)(FILE*)> pipe(popen(command.c_str(), "r"), pclose);
    char buffer[256];
    while (pipe && fgets(buffer, sizeof(buffer), pipe.get()))
    {
        out += buffer;
    }
    return out;
}

std::string hex(const unsigned char* bytes, size_t length)
{
    std::string out;
    char two[3];
    for (size_t i = 0; i < length; ++i)
    {
        snprintf(two, sizeof(two), "%02x", bytes[i]);
        out += two;
    }
    return out;
}

// Makes a throwaway CA valid for one hour, with issuer equal to subject and signed by its own key.
std::string selfSignedPem()
{
    EVP_PKEY* key = EVP_PKEY_Q_keygen(nullptr, nullptr, "ED25519");
    X509* cert = X509_new();
    // The field counts from zero, so 2 means X.509 version 3.
    X509_set_version(cert, 2);
    ASN1_INTEGER_set(X509_get_serialNumber(cert), 7);
    X509_gmtime_adj(X509_getm_notBefore(cert), 0);
    X509_gmtime_adj(X509_getm_notAfter(cert), 3600);
    X509_NAME* name = X509_get_subject_name(cert);
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>("Test CA"), -1, -1, 0);
    X509_set_issuer_name(cert, name);
    X509_set_pubkey(cert, key);
    // Ed25519 hashes internally; X509_sign() must get a null digest or it fails.
    X509_sign(cert, key, nullptr);
    BIO* out = BIO_new(BIO_s_mem());
    PEM_write_bio_X509(out, cert);
    char* data = nullptr;
    long length = BIO_get_mem_data(out, &data);
    std::string pem(data, static_cast<size_t>(length));
    BIO_free(out);
    X509_free(cert);
    EVP_PKEY_free(key);
    return pem;
}
} // namespace

TEST(EnrollmentEndpoint, GrammarTable)
{
    struct Case
    {
        const char* address;
        bool valid;
    };
    // The rows come in pairs around each rule. A port has at most five digits and lies in 1 to
    // 65535, so 00080 passes while 0, 65536 and 123456 do not. Brackets take IPv6 only, and a zone
    // must follow a percent sign written as %25 and not be empty.
    const Case cases[] = {
        {"a.b", true},
        {"10.0.0.1", true},
        {"[fe80::1%25eth0]:1515/x", true},
        {"[::1]", true},
        {"host:1/a/b~c_d.e-f/", true},
        {"a:00080", true},
        {"a..b", false},
        {"-a", false},
        {"a-", false},
        {"a.", false},
        {"[10.0.0.1]", false},
        {"[fe80::1%eth0]", false},
        {"[fe80::1%25]", false},
        {"[::1]x", false},
        {"a:0", false},
        {"a:65536", false},
        {"a:123456", false},
        {"a:", false},
        {"a?x", false},
        {"a/with space", false},
        {"", false},
        {":80", false},
    };
    for (const auto& c : cases)
    {
        etoken_endpoint_t endpoint;
        EXPECT_EQ(etoken_endpoint_parse(c.address, &endpoint) == 0, c.valid) << c.address;
    }
    etoken_endpoint_t endpoint;
    EXPECT_EQ(etoken_endpoint_parse(nullptr, &endpoint), -1);
}

TEST(EnrollmentEndpoint, LabelLimitsAreExact)
{
    etoken_endpoint_t endpoint;
    EXPECT_EQ(etoken_endpoint_parse((std::string(63, 'a') + ".b").c_str(), &endpoint), 0);
    EXPECT_EQ(etoken_endpoint_parse((std::string(64, 'a') + ".b").c_str(), &endpoint), -1);
    std::string longest;
    // 125 times "a." is 250 characters and "abc" makes 253, the longest host accepted. One more
    // "c" gives 254 while the last label is still only four long, so the total length alone causes
    // the refusal.
    for (int i = 0; i < 125; ++i)
    {
        longest += "a.";
    }
    longest += "abc";
    ASSERT_EQ(longest.size(), 253u);
    EXPECT_EQ(etoken_endpoint_parse(longest.c_str(), &endpoint), 0);
    EXPECT_EQ(etoken_endpoint_parse((longest + "c").c_str(), &endpoint), -1);
}

TEST(EnrollmentToken, EncodingWritesTheCanonicalEndpoint)
{
    struct Case
    {
        const char* address;
        const char* canonical;
    };
    // Port 1517 and the path /kelto-manager, with or without its final slash, are defaults and are
    // dropped. A lone "/" is a different path and stays, as does any port other than 1517.
    const Case cases[] = {
        {"a:1517/kelto-manager", "a"},
        {"a:1516/kelto-manager/", "a:1516"},
        {"a/", "a/"},
        {"a/other", "a/other"},
        {"[fe80::1%25eth0]:1517", "[fe80::1%25eth0]"},
    };
    for (const auto& c : cases)
    {
        enrollment_token_t token {};
        token.version = 1;
        // The literal is only lent to the record, so this token is not passed to etoken_clear();
        // the decoded copy is.
        token.address = const_cast<char*>(c.address);
        token.has_pin = 1;
        char* text = etoken_encode(&token);
        ASSERT_NE(text, nullptr) << c.address;
        enrollment_token_t back;
        ASSERT_EQ(etoken_decode(text, &back), ETOKEN_OK);
        EXPECT_STREQ(back.address, c.canonical);
        etoken_clear(&back);
        free(text);
    }
}

TEST(EnrollmentToken, RoundTripKeepsPinAndCredential)
{
    enrollment_token_t token {};
    token.version = 1;
    token.address = const_cast<char*>("manager.example");
    token.has_pin = 1;
    token.has_key = 1;
    // The pin counts up from 0 to 31 and the key down from 200 to 169. No value occurs in both, so
    // swapped, shifted or reversed fields would show.
    for (int i = 0; i < 32; ++i)
    {
        token.pin[i] = static_cast<unsigned char>(i);
        token.key[i] = static_cast<unsigned char>(200 - i);
    }
    char* text = etoken_encode(&token);
    ASSERT_NE(text, nullptr);
    // The whole text must consist of the URL-safe alphabet, which also rules out "=" padding.
    EXPECT_EQ(strspn(text, "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_"), strlen(text));
    enrollment_token_t back;
    ASSERT_EQ(etoken_decode(text, &back), ETOKEN_OK);
    EXPECT_EQ(back.version, 1);
    EXPECT_EQ(memcmp(back.pin, token.pin, 32), 0);
    EXPECT_EQ(back.has_key, 1);
    EXPECT_EQ(memcmp(back.key, token.key, 32), 0);
    EXPECT_EQ(back.ca, nullptr);
    etoken_clear(&back);
    free(text);
}

// Each step leaves one rule broken and repairs the one before, so that a null result can be traced
// to a single cause.
TEST(EnrollmentToken, EncodingRefusesBadRecords)
{
    enrollment_token_t token {};
    token.version = 1;
    token.address = const_cast<char*>("a");
    EXPECT_EQ(etoken_encode(&token), nullptr); // no anchor
    token.has_pin = 1;
    token.ca = const_cast<char*>("pem");
    EXPECT_EQ(etoken_encode(&token), nullptr); // both
    token.ca = nullptr;
    token.version = 2;
    EXPECT_EQ(etoken_encode(&token), nullptr);
    token.version = 1;
    token.address = const_cast<char*>("a..b");
    EXPECT_EQ(etoken_encode(&token), nullptr);
}

TEST(EnrollmentToken, DecodingErrorTable)
{
    const std::string pin = pinText(32);
    const std::string key = b64(std::string(32, 'k'));
    struct Case
    {
        std::string json;
        int code;
    };
    // The raw strings are cut open to insert the pin: the closing piece adds only the quote and
    // brace that end the JSON. Wrong types, unknown or repeated members and trailing text are
    // malformed, while a well-formed object gets the code of the rule it breaks. The empty object
    // breaks several and must report the version first. The ca row shows that decoding does not
    // parse the certificate.
    const Case cases[] = {
        {R"({"ver":1,"adr":"a","pin":")" + pin + R"("})", ETOKEN_OK},
        {R"({ "pin" : ")" + pin + R"(" , "adr":"a", "ver":1.0 } )", ETOKEN_OK},
        {R"({"ver":1,"adr":"a","ca":"-----BEGIN\n"})", ETOKEN_OK},
        {R"({"ver":1,"adr":"a","pin":")" + pin + R"(","extra":1})", ETOKEN_MALFORMED},
        {R"({"ver":1,"ver":1,"adr":"a","pin":")" + pin + R"("})", ETOKEN_MALFORMED},
        {R"({"ver":"1","adr":"a","pin":")" + pin + R"("})", ETOKEN_MALFORMED},
        {R"({"ver":1,"adr":5,"pin":")" + pin + R"("})", ETOKEN_MALFORMED},
        {R"([1])", ETOKEN_MALFORMED},
        {R"({"ver":1,"adr":"a","pin":")" + pin + R"("} x)", ETOKEN_MALFORMED},
        {R"({})", ETOKEN_BAD_VERSION},
        {R"({"ver":2,"adr":"a","pin":")" + pin + R"("})", ETOKEN_BAD_VERSION},
        {R"({"adr":"a","pin":")" + pin + R"("})", ETOKEN_BAD_VERSION},
        {R"({"ver":1,"adr":"a","pin":")" + pin + R"(","ca":"x"})", ETOKEN_TWO_ANCHORS},
        {R"({"ver":1,"adr":"a"})", ETOKEN_NO_ANCHOR},
        {R"({"ver":1,"adr":"a..b","pin":")" + pin + R"("})", ETOKEN_BAD_ADDRESS},
        {R"({"ver":1,"pin":")" + pin + R"("})", ETOKEN_BAD_ADDRESS},
        {R"({"ver":1,"adr":"a","pin":")" + pinText(31) + R"("})", ETOKEN_BAD_PIN},
        {R"({"ver":1,"adr":"a","pin":")" + pin + R"(="})", ETOKEN_BAD_PIN},
        {R"({"ver":1,"adr":"a","pin":")" + pin + R"(","key":")" + b64(std::string(33, 'k')) + R"("})", ETOKEN_BAD_KEY},
        {R"({"ver":1,"adr":"a","pin":")" + pin + R"(","key":")" + key + R"("})", ETOKEN_OK},
    };
    for (const auto& c : cases)
    {
        EXPECT_EQ(decodeJson(c.json), c.code) << c.json;
    }
}

TEST(EnrollmentToken, DecodingRefusesNonCanonicalText)
{
    const std::string good = b64(R"({"ver":1,"adr":"a","pin":")" + pinText(32) + R"("})");
    enrollment_token_t token;
    EXPECT_EQ(etoken_decode(good.c_str(), &token), ETOKEN_OK);
    etoken_clear(&token);
    // The third text encodes nine characters of valid JSON and a NUL; the explicit size of 10
    // keeps that NUL. A decoder that stopped there would see a clean object and report a different
    // code.
    for (const std::string& bad : {good + "=", good + "*", b64(std::string("{\"ver\":1}\0", 10)), std::string()})
    {
        EXPECT_EQ(etoken_decode(bad.c_str(), &token), ETOKEN_MALFORMED) << bad;
        // A refused text must leave no address behind, so the loop has nothing to clear.
        EXPECT_EQ(token.address, nullptr);
    }
    EXPECT_EQ(etoken_decode(nullptr, &token), ETOKEN_MALFORMED);
    EXPECT_EQ(etoken_decode(good.c_str(), nullptr), ETOKEN_MALFORMED);
}

TEST(EnrollmentToken, StrerrorNamesEveryCode)
{
    // Literal numbers instead of the constants pin the numbering itself: 0 to 7 are known, and the
    // values just outside are not.
    EXPECT_STREQ(etoken_strerror(0), "no error");
    EXPECT_STREQ(etoken_strerror(4), "the token carries both a pin and a CA");
    EXPECT_STREQ(etoken_strerror(7), "the address does not follow the endpoint grammar");
    EXPECT_STREQ(etoken_strerror(8), "unknown error");
    EXPECT_STREQ(etoken_strerror(-1), "unknown error");
}

TEST(EnrollmentToken, DescriptionShowsAnchorsButNeverTheSecret)
{
    enrollment_token_t token {};
    token.version = 1;
    token.address = const_cast<char*>("a");
    token.has_pin = 1;
    token.pin[0] = 0xab;
    token.has_key = 1;
    // The first 16 key bytes are the public identifier, shown as id; the last 16 are the secret.
    // Their different fill bytes and the comparison of the whole text would reveal any secret byte
    // that got printed.
    memset(token.key, 0x01, 16);
    memset(token.key + 16, 0xee, 16);
    char* text = etoken_describe(&token);
    ASSERT_NE(text, nullptr);
    const std::string described = text;
    free(text);
    EXPECT_EQ(described, "ver: 1\nadr: a\npin: ab" + std::string(62, '0') + "\nid: " +
                             b64(std::string(16, '\x01')) + "\ncredential: present\n");

    // A CA that cannot be parsed still yields a description, with one line in place of the
    // certificate's details.
    token.has_pin = 0;
    token.has_key = 0;
    token.ca = const_cast<char*>("not a certificate");
    text = etoken_describe(&token);
    EXPECT_STREQ(text, "ver: 1\nadr: a\nca: unreadable\ncredential: absent\n");
    free(text);

    const std::string pem = selfSignedPem();
    token.ca = const_cast<char*>(pem.c_str());
    text = etoken_describe(&token);
    ASSERT_NE(text, nullptr);
    const std::string withCa = text;
    free(text);
    // Searching across line breaks checks the order of the lines as well; the dates are left out
    // because they depend on the time of the run.
    EXPECT_NE(withCa.find("ca subject: CN = Test CA\nca issuer: CN = Test CA\nca not before: "), std::string::npos);
    EXPECT_NE(withCa.find(" GMT\nca not after: "), std::string::npos);
    // PEM text contains no single quote, so it can stand quoted in the shell command. The first 64
    // characters of sha256sum's output are the digest.
    const std::string digest = run("printf '%s' '" + pem + "' | openssl x509 -outform DER | sha256sum");
    EXPECT_NE(withCa.find("ca sha256: " + digest.substr(0, 64) + "\n"), std::string::npos) << withCa;
    EXPECT_EQ(etoken_describe(nullptr), nullptr);
}

TEST(EnrollmentBase64Url, CanonicalDecoding)
{
    unsigned char* bytes = nullptr;
    size_t length = 0;
    // Two characters hold 12 bits, 8 for the byte and 4 unused that must be zero. "AB" sets one of
    // those and is refused, although a lenient decoder would read the same byte.
    ASSERT_EQ(base64url_decode("AA", &bytes, &length), 0);
    EXPECT_EQ(length, 1u);
    EXPECT_EQ(bytes[0], 0);
    free(bytes);
    for (const char* bad : {"AB", "A", "", "AA==", "A+", "AAA/"})
    {
        EXPECT_EQ(base64url_decode(bad, &bytes, &length), -1) << bad;
        EXPECT_EQ(bytes, nullptr);
    }
    EXPECT_EQ(base64url_decode(nullptr, &bytes, &length), -1);
    char* empty = base64url_encode(nullptr, 0);
    EXPECT_STREQ(empty, "");
    free(empty);
    // The size would need 536870912 groups of four, 2^31 characters with padding and one more than
    // INT_MAX. Only "x" backs the pointer, so the refusal must come before the input is read.
    EXPECT_EQ(base64url_encode(reinterpret_cast<const unsigned char*>("x"), 1610612734), nullptr);
    // The bits split into 62, 63 and 60: the two characters that differ from standard base64, then
    // "8".
    EXPECT_EQ(b64("\xfb\xff"), "-_8");
}

TEST(EnrollmentBase64Url, TokenIdentifiers)
{
    // 16 bytes take 22 characters, 132 bits for 128, which leaves four unused bits in the last
    // one.
    EXPECT_TRUE(etoken_is_token_id(b64(std::string(16, '\x7f')).c_str()));
    EXPECT_FALSE(etoken_is_token_id(b64(std::string(15, '\x7f')).c_str()));
    EXPECT_FALSE(etoken_is_token_id(b64(std::string(17, '\x7f')).c_str()));
    EXPECT_FALSE(etoken_is_token_id("AAAAAAAAAAAAAAAAAAAAAB")); // unused bits set
    EXPECT_FALSE(etoken_is_token_id(nullptr));
}

TEST(EnrollmentKeys, DerivationsMatchTheCommandLineKdf)
{
    std::array<unsigned char, 32> secret {};
    for (size_t i = 0; i < secret.size(); ++i)
    {
        secret[i] = static_cast<unsigned char>(i * 7);
    }
    const std::string salt(64, '0');
    // The byte 01 after the label is part of the info input, apart from the counter HKDF adds
    // itself.
    auto expected = [&](size_t length, const std::string& label) {
        std::string out = run("openssl kdf -keylen 32 -kdfopt digest:SHA256 -kdfopt hexkey:" +
                              hex(secret.data(), length) + " -kdfopt hexsalt:" + salt + " -kdfopt hexinfo:" +
                              hex(reinterpret_cast<const unsigned char*>(label.data()), label.size()) +
                              "01 HKDF 2>/dev/null");
        std::string digits;
        // The command prints upper-case pairs separated by colons; keeping the hex digits in lower
        // case makes them comparable with hex().
        for (char c : out)
        {
            if (isxdigit(static_cast<unsigned char>(c)))
            {
                digits += static_cast<char>(tolower(c));
            }
        }
        return digits;
    };
    unsigned char key[32];
    ASSERT_EQ(etoken_derive_token_key(secret.data(), key), 0);
    // Only the first 16 bytes of the secret enter the token key; the re-enrollment key uses all
    // 32.
    EXPECT_EQ(hex(key, 32), expected(16, "kelto-enroll-token-v01"));
    ASSERT_EQ(etoken_derive_reenroll_key(secret.data(), key), 0);
    EXPECT_EQ(hex(key, 32), expected(32, "kelto-reenroll-v01"));
    EXPECT_EQ(etoken_derive_reenroll_key(nullptr, key), -1);
}
