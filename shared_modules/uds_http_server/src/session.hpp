// Session of session.cpp, made by the server for each accepted connection.
#pragma once

#include <memory>
#include <string>
#include <system_error>
#include <vector>

#include "answerSink.hpp"
#include "requestParser.hpp"
#include "runtime.hpp"
#include "serverState.hpp"

namespace kelto::uds_http
{

/// One accepted connection carrying one request. Every member runs on the strand.
class Session final : public AnswerSink, public std::enable_shared_from_this<Session>
{
public:
    enum Phase : int
    {
        READING_HEAD = 0,
        READING_BODY = 1,
        AWAITING_HANDLER = 2,
        WRITING_RESPONSE = 3
    };

    Session(std::shared_ptr<Runtime> runtime, std::shared_ptr<ServerState> state, Socket socket);

    Strand& strand() override { return m_strand; }
    void setId(uint64_t id) { m_id = id; }

    void start();
    void respond(HttpResponse response) override;
    void onNoResponse() override;
    /// Stop accepting: requests not yet handed to a handler are answered 503.
    void shutdownNotice();
    /// Stop: what is still unanswered is closed.
    void shutdownClose();
    /// Closes whatever the session is doing; only while no thread runs the I/O context.
    void forceClose() { abandon(); }

private:
    void armTimer(Phase phase, uint64_t seconds);
    void onTimeout();
    void doRead();
    void onRead(const std::error_code& error, size_t n);
    void onParsed(ParseResult result);
    void admitAndResume(const RouteEntry& route);
    void reportClassSessionCap(RouteClass cls, uint64_t cap);
    void respondNoRoute(const RouteLookup& lookup);
    void respondLimit();
    void dispatch();
    void answerFailedDispatch(const std::shared_ptr<IHttpResponder>& responder, const char* text);
    void watchPeer();
    void closeSocket();
    void finish();
    /// Cancels the deadline, closes the connection and finishes (once).
    void abandon();

    std::shared_ptr<Runtime> m_runtime;
    std::shared_ptr<ServerState> m_state;
    Strand m_strand;
    Socket m_socket;
    asio::steady_timer m_timer;
    /// Expiries of an earlier arming that were already queued are ignored by it.
    uint64_t m_timerGeneration {0};
    uint64_t m_phaseSeconds {0};
    RequestParser m_parser;
    std::vector<char> m_readBuffer;
    char m_watchByte {0};
    BudgetReservation m_reservation;
    const RouteEntry* m_route {nullptr};
    uint8_t m_routeClass {0};
    bool m_classCounted {false};
    std::shared_ptr<std::atomic<uint64_t>> m_routeCounter;
    uint64_t m_id {0};
    Phase m_phase {READING_HEAD};
    bool m_answered {false};
    bool m_dispatched {false};
    bool m_finished {false};
    std::string m_responseHead;
    std::string m_responseBody;
};

} // namespace kelto::uds_http
