// Whole lines handed to a channel at once; an empty batch only wakes its worker.
#pragma once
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
        write(text);
        text.push_back('\n');
        ++lines;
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
