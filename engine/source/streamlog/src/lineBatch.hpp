// Whole lines handed to a channel at once; an empty batch only wakes its worker.
#pragma once
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

namespace streamlog
{
// Whole lines handed to a channel at once, each ended by '\n'. An empty
// batch only wakes the channel's worker. The text is shared with whoever
// holds one of its lines (SharedLine): it goes when the last of them lets go.
struct LineBatch
{
    std::shared_ptr<std::string> text;
    uint64_t lines {0};

    std::size_t size() const { return text ? text->size() : 0; }

    void add(std::string_view line)
    {
        text->append(line);
        text->push_back('\n');
        ++lines;
    }

    static LineBatch of(std::string&& line)
    {
        LineBatch batch;
        line.push_back('\n');
        batch.text = std::make_shared<std::string>(std::move(line));
        batch.lines = 1;
        return batch;
    }
};
} // namespace streamlog
