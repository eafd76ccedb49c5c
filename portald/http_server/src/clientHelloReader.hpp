// ClientHelloReader of clientHelloReader.cpp, private to the handshake guard.
#pragma once
// A peer's opening as it is read off the socket, record by record, up to the
// record that ends its ClientHello: each byte is looked at once, and the bytes
// are kept for the TLS stream, which is made only once they are all there.

#include <cstddef>
#include <cstdint>
#include <vector>

namespace portald::http
{

class ClientHelloReader
{
public:
    enum class State
    {
        Reading,
        // Up to the record that ends the ClientHello, or an opening the TLS
        // library refuses on its own: the bytes go to the TLS stream.
        Whole,
        // In far more records than the ClientHello needs.
        Splintered,
    };

    // How many more bytes at least the ClientHello needs before it is whole:
    // the rest of the current record or its header, or of the ClientHello's
    // message once its length is known; 0 once the state is not Reading.
    std::size_t wanted() const;
    // Takes bytes read from the socket; those beyond the ClientHello are kept
    // too, for the TLS stream.
    State take(const char* bytes, std::size_t length);
    State state() const { return m_state; }

    // What has been read, with its allocation: what the reader holds.
    const std::vector<char>& bytes() const { return m_bytes; }
    std::vector<char> takeBytes() { return std::move(m_bytes); }
    std::size_t held() const { return m_bytes.capacity(); }

private:
    void parse();

    std::vector<char> m_bytes;
    State m_state {State::Reading};
    // Where the current record starts, and where it ends once its header is read (0: not yet).
    std::size_t m_recordStart {0};
    std::size_t m_recordEnd {0};
    // How far the bytes are parsed.
    std::size_t m_parsed {0};
    // Records too short to be a small maximum fragment.
    std::size_t m_records {0};
    // Handshake message bytes seen, the first four of them, and the ClientHello's length with its header.
    std::size_t m_message {0};
    unsigned char m_header[4] {};
    std::size_t m_helloLength {0};
};

} // namespace portald::http
