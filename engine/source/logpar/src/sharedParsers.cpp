// Hands out the compiled pattern still held, or compiles it, dropping released entries
// as the table grows.
#include <logpar/sharedParsers.hpp>

#include <algorithm>
#include <utility>

namespace hlp::logpar
{
namespace
{
constexpr std::size_t FIRST_SWEEP = 64;
} // namespace

SharedParsers::SharedParsers(std::shared_ptr<const Logpar> logpar)
    : m_logpar(std::move(logpar))
    , m_sweepAt(FIRST_SWEEP)
{
}

std::shared_ptr<const Compiled> SharedParsers::get(std::string_view expression)
{
    std::string key(expression);
    {
        std::lock_guard lock(m_mutex);
        if (const auto found = m_compiled.find(key); found != m_compiled.end())
        {
            if (auto held = found->second.lock())
            {
                return held;
            }
        }
    }
    // Compiled unlocked: a build of other content need not wait for this one.
    auto compiled = std::make_shared<const Compiled>(m_logpar->compile(expression));
    std::lock_guard lock(m_mutex);
    auto& slot = m_compiled[std::move(key)];
    if (auto held = slot.lock())
    {
        // Another thread compiled it meanwhile; one copy serves both.
        return held;
    }
    slot = compiled;
    if (m_compiled.size() >= m_sweepAt)
    {
        dropReleased();
    }
    return compiled;
}

void SharedParsers::dropReleased()
{
    std::erase_if(m_compiled, [](const auto& entry) { return entry.second.expired(); });
    // Doubling keeps the sweeps to a constant cost per compile.
    m_sweepAt = std::max(FIRST_SWEEP, 2 * m_compiled.size());
}
} // namespace hlp::logpar
