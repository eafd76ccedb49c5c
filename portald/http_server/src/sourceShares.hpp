// SourceShares of sourceShares.cpp, private to the request intake.
#pragma once
// Per-source accounting inside one budget share; the intake charges unverified
// routes' requests to it so that one address cannot hold the whole share.

#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

namespace portald::http
{

// What each source holds of a share, so that one source holds at most its
// part of it. A source is kept only while it holds something.
class SourceShares
{
public:
    // Bytes of one source's claims, given back once.
    class Claim
    {
    public:
        Claim() = default;
        Claim(Claim&& other) noexcept;
        Claim& operator=(Claim&& other) noexcept;
        Claim(const Claim&) = delete;
        Claim& operator=(const Claim&) = delete;
        ~Claim();

        // Takes bytes more; false when the source's part has no room.
        bool tryGrow(uint64_t bytes);
        void release() noexcept;

    private:
        friend class SourceShares;
        Claim(SourceShares* owner, std::string source, uint64_t bytes);

        SourceShares* m_owner {nullptr};
        std::string m_source;
        uint64_t m_bytes {0};
    };

    // Each source holds at most this many bytes; 0: no limit per source.
    explicit SourceShares(uint64_t part);

    // Empty when the part of the address's source (sourceKey) has no room for the bytes.
    std::optional<Claim> tryClaim(std::string_view source, uint64_t bytes);

private:
    bool take(const std::string& source, uint64_t bytes);
    void giveBack(const std::string& source, uint64_t bytes) noexcept;

    const uint64_t m_part;
    std::mutex m_mutex;
    std::unordered_map<std::string, uint64_t> m_held;
};

} // namespace portald::http
