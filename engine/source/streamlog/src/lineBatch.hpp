// Whole lines handed to a channel at once; an empty batch only wakes its worker.
#pragma once
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace streamlog
{
// Whole lines handed to a channel at once, each ended by '\n'. An empty
// batch only wakes the channel's worker.
struct LineBatch
{
    std::string text;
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
