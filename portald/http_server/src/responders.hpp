// The responders of responders.cpp, private to the HTTPS server.
#pragma once
// How answers reach the connection: the buffered and the streamed responders
// handed to route handlers, immediate answers on the I/O thread, and the registry
// of live streams. The dispatcher and the server use them.

#include <atomic>
#include <cstdint>
#include <list>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include <restinio/all.hpp>

#include "answerLedger.hpp"
#include "portald/http_server/httpTypes.hpp"

namespace portald::http
{

// Answers on the I/O thread, with the headers every answer carries; with
// closeAfter the connection closes once the answer is written.
restinio::request_handling_status_t answerAtOnce(const restinio::request_handle_t& request,
                                                HttpResponse response,
                                                bool closeAfter);

// "Sat, 19 Dec 2026 14:00:00 GMT" of now.
std::string httpDateNow();

class StreamPump;

// The live streamed responses, cut off at once when the server stops accepting.
class StreamRegistry
{
public:
    void track(const std::shared_ptr<StreamPump>& pump);
    void abortAll();

private:
    std::mutex m_mutex;
    std::list<std::weak_ptr<StreamPump>> m_pumps;
};

using WorkerPool = restinio::asio_ns::thread_pool;
using ChunkedBuilder = restinio::response_builder_t<restinio::chunked_output_t>;

// Moves one chunk at a time from the source to the connection, each read
// only after the previous chunk was written.
class StreamPump : public std::enable_shared_from_this<StreamPump>
{
public:
    StreamPump(ChunkedBuilder response, std::shared_ptr<IByteSource> source, uint64_t chunkSize, WorkerPool& workers);

    void pumpOnce();
    // Drops the response without its terminating chunk and the source.
    void cutOff();

private:
    void afterWrite(const restinio::asio_ns::error_code& ec);

    std::optional<ChunkedBuilder> m_response;
    std::shared_ptr<IByteSource> m_source;
    const uint64_t m_chunkSize;
    WorkerPool& m_workers;
};

// An answer the ledger counts from the responder's birth until it is written,
// fails to be, or the responder goes unanswered; settled once whatever happens.
class OwedAnswer
{
public:
    explicit OwedAnswer(std::shared_ptr<AnswerLedger> ledger);
    ~OwedAnswer();
    OwedAnswer(const OwedAnswer&) = delete;
    OwedAnswer& operator=(const OwedAnswer&) = delete;

    // The first call wins; false for later ones.
    bool take() { return !m_answered.exchange(true); }
    // Settles once the library has written the answer or given it up.
    restinio::write_status_cb_t settleAfterWrite() const;
    // The answer goes out otherwise (a stream) or not at all.
    void settleNow() const;

private:
    struct Entry;
    std::shared_ptr<Entry> m_entry;
    std::atomic<bool> m_answered {false};
};

// Responder of buffered routes.
class RestinioResponder final : public IHttpResponder
{
public:
    RestinioResponder(const restinio::request_handle_t& request, std::shared_ptr<AnswerLedger> ledger);
    void send(HttpResponse response) override;

private:
    restinio::response_builder_t<restinio::restinio_controlled_output_t> m_builder;
    OwedAnswer m_owed;
};

// Responder of streamed routes.
class RestinioStreamableResponder final : public IHttpResponder
{
public:
    RestinioStreamableResponder(restinio::request_handle_t request,
                                WorkerPool& workers,
                                uint64_t defaultChunkSize,
                                std::shared_ptr<StreamRegistry> registry,
                                std::shared_ptr<AnswerLedger> ledger);
    void send(HttpResponse response) override;
    void stream(StreamResponse response) override;

private:
    restinio::request_handle_t m_request;
    WorkerPool& m_workers;
    const uint64_t m_defaultChunkSize;
    std::shared_ptr<StreamRegistry> m_registry;
    OwedAnswer m_owed;
};

} // namespace portald::http
