// The unit's counter: an interface and the one class that implements it.
#pragma once

namespace unit
{
class ICounter
{
public:
    virtual ~ICounter() = default;
    virtual int peek() const = 0;
    virtual void bump() = 0;
};

class Counter final : public ICounter
{
public:
    Counter() = default;
    Counter(const Counter&) = delete;
    int peek() const override;
    void bump() override;
    bool operator==(const Counter& other) const;

private:
    int m_count {0};
};

// Bumps a counter through its interface.
void touch(ICounter& counter);
} // namespace unit
