// Whole lines handed to a channel at once; an empty batch only wakes its worker.
#pragma once
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>

#include <streamlog/sharedLines.hpp>

#include "spareTexts.hpp"

namespace streamlog
{
// A batch's text. While others read its lines in place (SharedLines), the channel lets it
// go to them rather than free it or fill it again: when it is destroyed, assigned, or given
// to the spares. A copy is a text of its own.
class LineText : public std::string
{
public:
    LineText() = default;
    LineText(std::string&& text) noexcept
        : std::string(std::move(text))
    {
    }
    LineText(const LineText& other)
        : std::string(other)
    {
    }
    LineText(LineText&& other) noexcept
        : std::string(std::move(other))
        , m_shared(std::exchange(other.m_shared, nullptr))
    {
    }
    LineText& operator=(const LineText& other)
    {
        if (this != &other)
        {
            letGo();
            std::string::operator=(other);
        }
        return *this;
    }
    LineText& operator=(LineText&& other) noexcept
    {
        if (this != &other)
        {
            letGo();
            std::string::operator=(std::move(other));
            m_shared = std::exchange(other.m_shared, nullptr);
        }
        return *this;
    }
    LineText& operator=(std::string&& text) noexcept
    {
        letGo();
        std::string::operator=(std::move(text));
        return *this;
    }
    ~LineText() { letGo(); }

    // Others read it in place from now on; it grows no more.
    void share(SharedLines& lines) noexcept { m_shared = &lines; }
    bool shared() const noexcept { return m_shared != nullptr; }
    // The channel is done with it: it goes to its readers when it has any.
    void letGo() noexcept
    {
        if (m_shared != nullptr)
        {
            std::exchange(m_shared, nullptr)->channelDone(std::move(*this));
        }
    }

private:
    SharedLines* m_shared {nullptr};
};

inline void SpareTexts::give(LineText&& text)
{
    if (text.shared())
    {
        text.letGo();
        return;
    }
    give(static_cast<std::string&&>(text));
}

// Whole lines handed to a channel at once, each ended by '\n'. An empty
// batch only wakes the channel's worker.
struct LineBatch
{
    LineText text;
    uint64_t lines {0};

    // What the batch holds of its channel queue's room in bytes.
    std::size_t bytes() const { return text.size(); }

    void add(std::string_view line)
    {
        text.append(line);
        text.push_back('\n');
        ++lines;
    }

    // A line that `write` appends to the text, without its '\n'.
    template<typename Write>
    void addWritten(const Write& write)
    {
        const auto from = text.size();
        write(text);
        text.push_back('\n');
        ++lines;
        claimAhead(from);
    }

    // The room the next lines go to was last read on the channel's thread (its write of a
    // buffer this one reuses): claimed a line ahead, the stores of the next line land at once
    // instead of each waiting for the other core to give its copy up. `from`: where this line began.
    void claimAhead(std::size_t from) const
    {
#if defined(__x86_64__)
        constexpr std::size_t AHEAD = 2048;
        constexpr std::size_t LINE = 64;
        // The room within AHEAD of the previous line's end was claimed with it.
        const auto start = from == 0 ? text.size() : std::max(text.size(), from + AHEAD);
        const auto end = std::min(text.capacity(), text.size() + AHEAD);
        for (auto at = start; at < end; at += LINE)
        {
            asm volatile("prefetchw %0" : : "m"(text.data()[at]));
        }
#endif
    }

    static LineBatch of(std::string_view line)
    {
        LineBatch batch;
        batch.text.reserve(line.size() + 1);
        batch.add(line);
        return batch;
    }
};
} // namespace streamlog
