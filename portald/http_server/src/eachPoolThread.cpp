// Tasks that gather the pool's threads for a moment, one task a thread.
#include "eachPoolThread.hpp"

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>

#include <asio/post.hpp>

namespace portald::http
{
namespace
{
// Long enough for idle threads to wake, short enough not to hold up a pool that is busy.
constexpr auto kGatherWithin = std::chrono::milliseconds(100);

struct Gathering
{
    std::mutex mutex;
    std::condition_variable all;
    unsigned begun {0};
};
} // namespace

void onEachPoolThread(asio::io_context& io, unsigned threads, void (*work)(), void (*last)())
{
    auto gathering = std::make_shared<Gathering>();
    for (unsigned i = 0; i < threads; ++i)
    {
        asio::post(io,
                   [gathering, threads, work, last]
                   {
                       work();
                       std::unique_lock lock(gathering->mutex);
                       if (++gathering->begun == threads)
                       {
                           lock.unlock();
                           gathering->all.notify_all();
                           last();
                           return;
                       }
                       gathering->all.wait_for(lock, kGatherWithin, [&] { return gathering->begun >= threads; });
                   });
    }
}

} // namespace portald::http
