// TlsStream: a server TLS session straight over a connected TCP socket.
#pragma once

// The session reads and writes the socket itself through a small BIO, which
// first gives back the opening read before the session was made; it holds no
// buffer of its own between operations and OpenSSL's record buffers are
// released while idle, so an idle connection costs little more than its keys.
// One read and one write may be outstanding at once; both, and the handshake,
// run on the executor their handler is bound to (the connection's strand).

#include <cstddef>
#include <type_traits>
#include <utility>
#include <vector>

#include <openssl/ssl.h>

#include <restinio/asio_include.hpp>

namespace portald::http
{

class TlsStream
{
public:
    using Socket = restinio::asio_ns::ip::tcp::socket;
    using executor_type = Socket::executor_type;

    // Takes the socket, and the opening to be read first; valid() is false when no session could be made.
    TlsStream(Socket socket, SSL_CTX* context, std::vector<char> opening);
    ~TlsStream();
    TlsStream(const TlsStream&) = delete;
    TlsStream& operator=(const TlsStream&) = delete;

    bool valid() const { return m_ssl != nullptr; }
    SSL* native_handle() const { return m_ssl; }
    executor_type get_executor() { return m_socket.get_executor(); }
    Socket& socket() { return m_socket; }
    const Socket& socket() const { return m_socket; }

    template<typename Handler>
    void async_handshake(Handler&& handler)
    {
        run([this] { return handshakeStep(); }, std::forward<Handler>(handler), true);
    }
    template<typename Buffers, typename Handler>
    void async_read_some(const Buffers& buffers, Handler&& handler)
    {
        const restinio::asio_ns::mutable_buffer buffer = firstBuffer<restinio::asio_ns::mutable_buffer>(buffers);
        run([this, buffer] { return readStep(buffer.data(), buffer.size()); }, std::forward<Handler>(handler), true);
    }
    template<typename Buffers, typename Handler>
    void async_write_some(const Buffers& buffers, Handler&& handler)
    {
        const Gathered gathered = gather(buffers);
        run([this, gathered] { return writeStep(gathered); }, std::forward<Handler>(handler), true);
    }

private:
    enum class Want
    {
        Nothing, // done, with `error` and `bytes`
        Read,
        Write,
    };
    struct Outcome
    {
        Want want {Want::Nothing};
        restinio::asio_ns::error_code error;
        std::size_t bytes {0};
    };

    Outcome handshakeStep();
    Outcome readStep(void* data, std::size_t size);
    // Short buffers that follow one another go out as one record, as asio's stream sends them: a head and its
    // body in two records would meet the peer's delayed acknowledgement.
    static constexpr std::size_t kGathered = 8192;
    static constexpr std::size_t kMostGathered = 8;
    struct Gathered
    {
        restinio::asio_ns::const_buffer parts[kMostGathered];
        std::size_t count {0};
    };
    template<typename Buffers>
    static Gathered gather(const Buffers& buffers)
    {
        Gathered gathered;
        std::size_t total = 0;
        for (auto it = restinio::asio_ns::buffer_sequence_begin(buffers);
             it != restinio::asio_ns::buffer_sequence_end(buffers) && gathered.count < kMostGathered && total < kGathered;
             ++it)
        {
            const restinio::asio_ns::const_buffer part(*it);
            if (part.size() == 0)
            {
                continue;
            }
            if (gathered.count > 0 && gathered.parts[0].size() >= kGathered)
            {
                break;
            }
            gathered.parts[gathered.count++] = part;
            total += part.size();
        }
        return gathered;
    }
    // Writes the first part alone when it is long, else what of the parts fits kGathered bytes.
    Outcome writeStep(const Gathered& gathered);
    Outcome outcomeOf(int result, std::size_t bytes);

    // The BIO's two ends: the opening first, then the socket, without blocking.
    static int wireRead(BIO* bio, char* out, int size);
    static int wireWrite(BIO* bio, const char* in, int size);
    static long wireControl(BIO* bio, int command, long number, void* pointer);
    static const BIO_METHOD* wireMethod();

    // The first buffer that is not empty.
    template<typename Buffer, typename Buffers>
    static Buffer firstBuffer(const Buffers& buffers)
    {
        for (auto it = restinio::asio_ns::buffer_sequence_begin(buffers);
             it != restinio::asio_ns::buffer_sequence_end(buffers);
             ++it)
        {
            Buffer buffer(*it);
            if (buffer.size() != 0)
            {
                return buffer;
            }
        }
        return Buffer();
    }

    // The handshake's handler takes the error alone.
    template<typename Handler>
    static void complete(Handler& handler, const Outcome& outcome)
    {
        if constexpr (std::is_invocable_v<Handler&, const restinio::asio_ns::error_code&, std::size_t>)
        {
            handler(outcome.error, outcome.bytes);
        }
        else
        {
            handler(outcome.error);
        }
    }

    // A step waiting for the socket. It runs on the handler's executor, which asio finds through it: a
    // waiting operation holds no copy of its own.
    template<typename Step, typename Handler>
    struct Retry
    {
        TlsStream* self;
        Step step;
        Handler handler;

        using executor_type = restinio::asio_ns::associated_executor_t<Handler, TlsStream::executor_type>;
        executor_type get_executor() const noexcept
        {
            return restinio::asio_ns::get_associated_executor(handler, self->m_socket.get_executor());
        }

        void operator()(const restinio::asio_ns::error_code& ec)
        {
            if (ec)
            {
                complete(handler, Outcome {Want::Nothing, ec, 0});
                return;
            }
            self->run(std::move(step), std::move(handler), false);
        }
    };

    // Tries the step and waits for the socket as often as it asks; the handler is posted
    // when the step completes in its initiating call, else called on its executor.
    template<typename Step, typename Handler>
    void run(Step step, Handler handler, bool initiating)
    {
        namespace asio = restinio::asio_ns;
        const Outcome outcome = step();
        if (outcome.want == Want::Nothing)
        {
            if (initiating)
            {
                auto executor = asio::get_associated_executor(handler, m_socket.get_executor());
                asio::post(executor,
                           [handler = std::move(handler), outcome]() mutable { complete(handler, outcome); });
            }
            else
            {
                complete(handler, outcome);
            }
            return;
        }
        m_socket.async_wait(outcome.want == Want::Read ? asio::socket_base::wait_read : asio::socket_base::wait_write,
                            Retry<Step, Handler> {this, std::move(step), std::move(handler)});
    }

    Socket m_socket;
    SSL* m_ssl {nullptr};
    // The opening, dropped once the session has read it.
    std::vector<char> m_opening;
    std::size_t m_given {0};
    // What the socket last said: the errno of a failed call, or that the peer ended its side.
    int m_errno {0};
    bool m_ended {false};
};

} // namespace portald::http
