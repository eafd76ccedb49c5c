// AcceptSlots of acceptSlots.cpp, private to the HTTPS server's listener.
#pragma once
// The library drops an accept slot whose accept() failed (EMFILE, ENFILE): after as many
// failures as there are slots the port would take no connection again, not even once the
// descriptors are back. These slots count connections as the library's own limiter does,
// and a watch starts the failed ones again; those failures reach the log once per interval.
#include <atomic>
#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <utility>

#include <restinio/all.hpp>

namespace portald::http
{

class AcceptSlots
{
public:
    using Acceptor = restinio::connection_count_limits::impl::acceptor_callback_iface_t;
    static constexpr std::chrono::milliseconds kPause {100};

    // What the watch reads of the library's acceptor, whose type only the listener's traits name.
    struct AcceptorReach
    {
        // The references to the acceptor: the server's own, one per outstanding accept's
        // handler and one per retry posted.
        long (*references)(Acceptor& acceptor);
        // Posts the job on the executor that opens and closes the listener; the job holds a
        // reference to the acceptor until it has run.
        void (*postOpenClose)(Acceptor& acceptor, std::function<void()> job);
    };

    // Called by the socket supplier of a listener being made, so that the slots made after it
    // in the same listener take the watch, which starts once the listener is bound. Library is
    // the library's acceptor, which hands the slots itself as its callback interface.
    template<typename Library, typename Settings>
    static void prepare(Settings& settings, restinio::asio_ns::io_context& io)
    {
        auto watch = prepareWatch(io, AcceptorReach {&references<Library>, &postOpenClose<Library>});
        settings.acceptor_post_bind_hook(
            [bound = settings.giveaway_acceptor_post_bind_hook(), watch](restinio::asio_ns::ip::tcp::acceptor& listener)
            {
                if (bound)
                {
                    bound(listener);
                }
                listening(*watch, listener);
            });
    }

    // Where a test stands between the accepts and their slots: told of each accept started into a
    // slot (under the slots' lock: it must not wait), and of each slot coming back to be started
    // again (after its accept's completion, or at the start) before the slots see it, which it may
    // hold back.
    class Seam
    {
    public:
        virtual void started(std::size_t slot) = 0;
        virtual void comingBack(std::size_t slot) = 0;

    protected:
        ~Seam() = default;
    };
    // Null: none. The seam outlives the servers that use it.
    static void setSeam(Seam* seam) noexcept;

    AcceptSlots(restinio::not_null_pointer_t<Acceptor> acceptor,
                restinio::connection_count_limits::max_parallel_connections_t maxConnections,
                restinio::connection_count_limits::max_active_accepts_t accepts);
    ~AcceptSlots();
    AcceptSlots(const AcceptSlots&) = delete;
    AcceptSlots& operator=(const AcceptSlots&) = delete;

    void increment_parallel_connections() noexcept;
    void decrement_parallel_connections() noexcept;
    void accept_next(std::size_t index) noexcept;

private:
    struct Watch;
    static std::shared_ptr<Watch>& nextWatch();
    static std::shared_ptr<Watch> prepareWatch(restinio::asio_ns::io_context& io, AcceptorReach reach);
    static void listening(Watch& watch, restinio::asio_ns::ip::tcp::acceptor& listener);

    // The library hands its limiter the acceptor through a base it does not make public.
    template<typename Library>
    static Library& library(Acceptor& acceptor)
    {
        return (Library&)acceptor; // NOLINT: the base is inaccessible to static_cast
    }
    template<typename Library>
    static long references(Acceptor& acceptor)
    {
        return library<Library>(acceptor).weak_from_this().use_count();
    }
    template<typename Library>
    static void postOpenClose(Acceptor& acceptor, std::function<void()> job)
    {
        auto& owner = library<Library>(acceptor);
        restinio::asio_ns::post(owner.get_open_close_operations_executor(),
                                [held = owner.shared_from_this(), job = std::move(job)] { job(); });
    }

    static std::atomic<Seam*> s_seam;

    std::shared_ptr<Watch> m_watch;
};

} // namespace portald::http
