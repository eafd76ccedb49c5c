// The jwt_profile tests' reference tokens and keys, made by python3 and openssl.
#pragma once

// Reference values made by programs outside this code base (python3, openssl)
// at test time, so the tests do not check the code against itself.

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <stdexcept>
#include <string>
#include <unistd.h>
#include <vector>

namespace testtools
{

inline std::string toHex(std::string_view bytes)
{
    static constexpr char digits[] = "0123456789abcdef";
    std::string hex;
    for (const char c : bytes)
    {
        hex.push_back(digits[static_cast<unsigned char>(c) >> 4]);
        hex.push_back(digits[static_cast<unsigned char>(c) & 0x0F]);
    }
    return hex;
}

inline std::string runCommand(const std::string& command)
{
    FILE* pipe = ::popen(command.c_str(), "r");
    if (pipe == nullptr)
    {
        throw std::runtime_error("cannot run: " + command);
    }
    std::string output;
    char buffer[4096];
    std::size_t got = 0;
    while ((got = std::fread(buffer, 1, sizeof(buffer), pipe)) > 0)
    {
        output.append(buffer, got);
    }
    if (::pclose(pipe) != 0)
    {
        throw std::runtime_error("command failed: " + command);
    }
    return output;
}

struct TokenInput
{
    std::string header;  ///< JSON text of the header, bytes as they are
    std::string payload; ///< JSON text of the payload
    std::string key;     ///< HMAC key bytes
};

/// Compact HS256 tokens made by python3's base64 and hmac, one per input.
inline std::vector<std::string> pythonTokens(const std::vector<TokenInput>& inputs)
{
    char path[] = "/tmp/kelto-tokens-XXXXXX";
    const int fd = ::mkstemp(path);
    if (fd < 0)
    {
        throw std::runtime_error("mkstemp failed");
    }
    ::close(fd);
    {
        std::ofstream out(path);
        for (const auto& input : inputs)
        {
            out << toHex(input.header) << ' ' << toHex(input.payload) << ' ' << toHex(input.key) << '\n';
        }
    }
    const std::string script =
        "import sys,hmac,hashlib,base64\n"
        "b=lambda x: base64.urlsafe_b64encode(x).rstrip(b'=').decode()\n"
        "for line in open(sys.argv[1]):\n"
        "    h,p,k=(bytes.fromhex(f) for f in line.split(' '))\n"
        "    s=b(h)+'.'+b(p)\n"
        "    print(s+'.'+b(hmac.new(k,s.encode(),hashlib.sha256).digest()))\n";
    std::string output;
    try
    {
        output = runCommand("python3 -c \"" + script + "\" " + path);
    }
    catch (...)
    {
        ::unlink(path);
        throw;
    }
    ::unlink(path);
    std::vector<std::string> tokens;
    std::size_t start = 0;
    for (std::size_t end; (end = output.find('\n', start)) != std::string::npos; start = end + 1)
    {
        tokens.push_back(output.substr(start, end - start));
    }
    if (tokens.size() != inputs.size())
    {
        throw std::runtime_error("python3 made " + std::to_string(tokens.size()) + " tokens");
    }
    return tokens;
}

/// HKDF-SHA256 of the secret with info = label and one byte 1, by `openssl kdf`,
/// as lowercase hex.
inline std::string opensslHkdfHex(std::string_view secret, std::string_view label)
{
    const std::string output = runCommand("openssl kdf -keylen 32 -kdfopt digest:SHA2-256 -kdfopt hexkey:"
                                          + toHex(secret) + " -kdfopt hexinfo:" + toHex(label) + "01 HKDF");
    std::string hex;
    for (const char c : output)
    {
        if (std::isxdigit(static_cast<unsigned char>(c)))
        {
            hex.push_back(static_cast<char>(std::tolower(static_cast<unsigned char>(c))));
        }
    }
    return hex;
}

} // namespace testtools
