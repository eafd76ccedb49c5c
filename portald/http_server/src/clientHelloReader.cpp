// Parses the opening's records as their bytes arrive, keeping its place, so
// that an opening in tiny writes costs no more than one in large ones.
#include "clientHelloReader.hpp"

#include <algorithm>

namespace portald::http
{
namespace
{
constexpr std::size_t kRecordHeader = 5;
constexpr std::size_t kMessageHeader = 4;
constexpr unsigned char kHandshakeRecord = 22;
constexpr unsigned char kClientHello = 1;
// The longest plaintext record, and the longest ClientHello the TLS library takes.
constexpr std::size_t kMaxRecord = 16384;
constexpr std::size_t kMaxHello = 131396;
// A ClientHello may come in a few short records more than it needs, and one
// more for every KiB of it; far more than that is a peer making each byte cost.
// Records of half a KiB and more cost little each, and a client whose records
// are cut that short (a small maximum fragment) sends a long hello in many.
constexpr std::size_t kSpareRecords = 8;
constexpr std::size_t kBytesPerSpareRecord = 1024;
constexpr std::size_t kShortRecord = 512;
} // namespace

std::size_t ClientHelloReader::wanted() const
{
    if (m_state != State::Reading)
    {
        return 0;
    }
    const std::size_t until = m_recordEnd != 0 ? m_recordEnd : m_recordStart + kRecordHeader;
    const std::size_t record = until - std::min(until, m_bytes.size());
    const std::size_t message = m_helloLength - std::min(m_helloLength, m_message);
    return std::max<std::size_t>(std::max(record, message), 1);
}

ClientHelloReader::State ClientHelloReader::take(const char* bytes, std::size_t length)
{
    const std::size_t needed = m_bytes.size() + length;
    if (needed > m_bytes.capacity())
    {
        // Doubled, but never far past the opening the ClientHello's length says is coming.
        std::size_t grown = std::max(needed, 2 * m_bytes.capacity());
        if (m_helloLength != 0)
        {
            const std::size_t rest = m_helloLength - std::min(m_helloLength, m_message);
            grown = std::min(grown, std::max(needed, m_bytes.size() + rest + kRecordHeader * (rest / kMaxRecord + 2)));
        }
        m_bytes.reserve(grown);
    }
    m_bytes.insert(m_bytes.end(), bytes, bytes + length);
    parse();
    return m_state;
}

void ClientHelloReader::parse()
{
    while (m_state == State::Reading)
    {
        if (m_recordEnd == 0)
        {
            if (m_bytes.size() < m_recordStart + kRecordHeader)
            {
                return;
            }
            const auto* header = reinterpret_cast<const unsigned char*>(m_bytes.data() + m_recordStart);
            const std::size_t length = (std::size_t {header[3]} << 8) | header[4];
            if (header[0] != kHandshakeRecord || length == 0 || length > kMaxRecord)
            {
                m_state = State::Whole;
                return;
            }
            if (length < kShortRecord)
            {
                ++m_records;
            }
            m_recordEnd = m_recordStart + kRecordHeader + length;
            m_parsed = m_recordStart + kRecordHeader;
        }
        const std::size_t upTo = std::min(m_bytes.size(), m_recordEnd);
        for (; m_parsed < upTo && m_message < kMessageHeader; ++m_parsed)
        {
            m_header[m_message++] = static_cast<unsigned char>(m_bytes[m_parsed]);
        }
        m_message += upTo - m_parsed;
        m_parsed = upTo;
        if (m_helloLength == 0 && m_message >= kMessageHeader)
        {
            const std::size_t body = (std::size_t {m_header[1]} << 16) | (std::size_t {m_header[2]} << 8) | m_header[3];
            m_helloLength = kMessageHeader + body;
            if (m_header[0] != kClientHello || m_helloLength > kMaxHello)
            {
                m_state = State::Whole;
                return;
            }
        }
        if (m_helloLength != 0 && m_records > kSpareRecords + m_helloLength / kBytesPerSpareRecord)
        {
            m_state = State::Splintered;
            return;
        }
        if (m_parsed < m_recordEnd)
        {
            return;
        }
        if (m_helloLength != 0 && m_message >= m_helloLength)
        {
            m_state = State::Whole;
            return;
        }
        m_recordStart = m_recordEnd;
        m_recordEnd = 0;
    }
}

} // namespace portald::http
