// The counter, bumped by the product and peeked at by tests.
#include <unit/counter.hpp>

namespace unit
{
int Counter::peek() const
{
    return m_count;
}

void Counter::bump()
{
    ++m_count;
}

bool Counter::operator==(const Counter& other) const
{
    return m_count == other.m_count;
}

void touch(ICounter& counter)
{
    counter.bump();
}
} // namespace unit
