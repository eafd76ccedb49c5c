// The shared batch behind event headers: one count started high for a sharer, handed-out
// references and the run releases that give many back at once.
#include <router/batchHeader.hpp>

#include <limits>

#include <base/json.hpp>

namespace router
{
namespace
{
// What a sharer's batch starts with: it cannot reach 0 while the sharer may
// still hand out references, however many of them come back first.
constexpr std::uint64_t SHARING = std::numeric_limits<std::uint64_t>::max() / 2;
} // namespace

// Constant-initialised: no guard to check where it is read.
constinit const std::shared_ptr<json::Json> BatchHeader::NO_DOCUMENT;

BatchHeader::BatchHeader(std::shared_ptr<json::Json> document)
    : m_batch(document ? new Batch {std::move(document), {}, 1} : nullptr)
{
}

BatchHeader::BatchHeader(const BatchHeader& other) noexcept
    : m_batch(other.m_batch)
{
    if (m_batch != nullptr)
    {
        m_batch->count.fetch_add(1, std::memory_order_relaxed);
    }
}

BatchHeader& BatchHeader::operator=(const BatchHeader& other) noexcept
{
    if (this != &other)
    {
        *this = BatchHeader(other);
    }
    return *this;
}

void BatchHeader::release(Batch* batch, std::uint64_t count) noexcept
{
    if (batch->count.fetch_sub(count, std::memory_order_acq_rel) == count)
    {
        delete batch;
    }
}

BatchHeader::Sharer::Sharer(std::shared_ptr<json::Json> document, std::string text)
    : m_batch(new Batch {std::move(document), std::move(text), SHARING})
{
}

BatchHeader::Sharer::~Sharer()
{
    release(m_batch, SHARING - m_shared);
}

std::string& BatchHeader::Sharer::text() noexcept
{
    return m_batch->text;
}

void BatchHeader::RunRelease::flush() noexcept
{
    if (m_count != 0)
    {
        release(m_batch, m_count);
        m_count = 0;
    }
    m_batch = nullptr;
}
} // namespace router
