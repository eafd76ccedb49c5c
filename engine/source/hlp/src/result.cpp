// The per-thread cache of freed blocks that nested parse results reuse.
#include <hlp/result.hpp>

#include <new>

namespace hlp::abs::detail
{
namespace
{
class Blocks
{
public:
    static constexpr size_t kept = 8;

    // Runs when the thread ends and frees the blocks still cached.
    ~Blocks()
    {
        for (size_t i = 0; i < count; ++i)
        {
            ::operator delete(blocks[i]);
        }
    }

    void* blocks[kept] {};
    size_t count = 0;
};

thread_local Blocks t_blocks;
} // namespace

void* BlockCache::take(size_t bytes)
{
    if (bytes > maxBytes)
    {
        return ::operator new(bytes);
    }
    if (t_blocks.count != 0)
    {
        return t_blocks.blocks[--t_blocks.count];
    }
    // Allocates the full maxBytes even for a smaller request, so a cached block fits whatever
    // later request reaches the cache.
    return ::operator new(maxBytes);
}

// bytes must be the size passed to take, since it alone tells a cacheable block from a larger one.
void BlockCache::give(void* block, size_t bytes) noexcept
{
    if (bytes <= maxBytes && t_blocks.count < Blocks::kept)
    {
        t_blocks.blocks[t_blocks.count++] = block;
        return;
    }
    ::operator delete(block);
}
} // namespace hlp::abs::detail
