// Session of session.cpp, private to asioUdsHttpClient.cpp.
#pragma once
// The per-exchange state machine behind AsioUdsHttpClient; only the client's
// source files see it.

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include <asio/io_context.hpp>
#include <asio/local/stream_protocol.hpp>
#include <asio/steady_timer.hpp>
#include <asio/strand.hpp>
#include <http_parser.h>

#include "portald/downstream/downstreamConfig.hpp"
#include "portald/downstream/iDownstreamClient.hpp"

namespace portald::downstream
{

/// One exchange: connect, write, read one response, report once. Every
/// handler runs on the session's strand, so its flags need no lock.
class Session : public std::enable_shared_from_this<Session>
{
public:
    Session(asio::io_context& context,
            const DownstreamConfig& config,
            DownstreamRequest request,
            std::shared_ptr<const void> keepAlive,
            DownstreamCompletion onDone);

    void start();

private:
    enum class Phase
    {
        Connect,
        Write,
        Response,
    };

    static const http_parser_settings& parserSettings();
    static int onHeaderField(http_parser* parser, const char* data, std::size_t length);
    static int onHeaderValue(http_parser* parser, const char* data, std::size_t length);
    static int onHeadersComplete(http_parser* parser);
    static int onBody(http_parser* parser, const char* data, std::size_t length);
    static int onMessageComplete(http_parser* parser);

    void arm(Phase phase, int32_t timeoutMs);
    void onTimer(const asio::error_code& error, uint64_t generation);
    void connect();
    void onConnect(const asio::error_code& error);
    void onBusyPause(const asio::error_code& error);
    void onWrite(const asio::error_code& error);
    void readSome();
    void onRead(const asio::error_code& error, std::size_t bytes);
    bool addHeaderBytes(std::size_t length);
    void commitHeader();
    DownstreamError phaseTimeout() const;
    void finish(DownstreamError error);

    asio::strand<asio::io_context::executor_type> m_strand;
    asio::local::stream_protocol::socket m_socket;
    asio::steady_timer m_timer;
    bool m_timerArmed {false};
    // A connect refused by a full listen backlog waits on this one before it goes again.
    asio::steady_timer m_busyTimer;
    unsigned m_busyRetries {0};
    std::chrono::steady_clock::time_point m_firstBusy;
    uint64_t m_timerGeneration {0};
    Phase m_phase {Phase::Connect};
    bool m_timedOut {false};
    bool m_done {false};

    DownstreamRequest m_request;
    const int32_t m_connectTimeoutMs;
    const int32_t m_writeTimeoutMs;
    const int32_t m_responseTimeoutMs;
    const std::size_t m_maxResponseBodyBytes;
    std::shared_ptr<const void> m_keepAlive;
    DownstreamCompletion m_onDone;
    std::string m_head;

    std::array<char, 8192> m_readBuffer {};
    http_parser m_parser {};
    std::string m_field;
    std::string m_value;
    bool m_valueInProgress {false};
    std::size_t m_headerBytes {0};
    bool m_tooLarge {false};
    bool m_messageComplete {false};
    DownstreamResponse m_response;
};

} // namespace portald::downstream
