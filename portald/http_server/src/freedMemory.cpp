// Reaches jemalloc's control through the symbol table, so the daemon links with
// any allocator and only tunes the one it finds.
#include "freedMemory.hpp"

#include <sys/types.h>

#include <cstddef>
#include <string>

#include <dlfcn.h>

namespace portald::http
{
namespace
{
// How long freed pages stay with the allocator before they go back: enough
// for the next burst of connections to reuse them, short enough that what an
// attack held is back within seconds.
constexpr ssize_t kDecayMs = 1000;

using Control = int (*)(const char*, void*, std::size_t*, void*, std::size_t);

// Null without jemalloc. Looked up: the library is also loaded by programs with another allocator.
Control control()
{
    static const auto found = reinterpret_cast<Control>(::dlsym(RTLD_DEFAULT, "mallctl"));
    return found;
}
} // namespace

void returnFreedMemoryInTheBackground() noexcept
{
    const auto control = portald::http::control();
    if (control == nullptr)
    {
        return;
    }
    ssize_t decay = kDecayMs;
    control("arenas.dirty_decay_ms", nullptr, nullptr, &decay, sizeof(decay));
    unsigned arenas = 0;
    std::size_t size = sizeof(arenas);
    if (control("arenas.narenas", &arenas, &size, nullptr, 0) == 0)
    {
        for (unsigned i = 0; i < arenas; ++i)
        {
            // Arenas not in use yet refuse; they take the default above.
            const std::string name = "arena." + std::to_string(i) + ".dirty_decay_ms";
            control(name.c_str(), nullptr, nullptr, &decay, sizeof(decay));
        }
    }
    bool enable = true;
    control("background_thread", nullptr, nullptr, &enable, sizeof(enable));
}

void returnThreadCache() noexcept
{
    if (const auto control = portald::http::control())
    {
        control("thread.tcache.flush", nullptr, nullptr, nullptr, 0);
    }
}

void returnFreedPages() noexcept
{
    if (const auto control = portald::http::control())
    {
        // 4096 stands for all arenas (MALLCTL_ARENAS_ALL).
        control("arena.4096.purge", nullptr, nullptr, nullptr, 0);
    }
}

} // namespace portald::http
