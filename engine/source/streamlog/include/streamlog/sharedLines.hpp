// Lines of a channel's buffer that others read in place once the buffer stops growing.
#pragma once
#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

namespace streamlog
{
class SpareTexts;

// A buffer of lines handed to a channel while others read some of its lines where they
// are: it goes back to be filled again once the channel has written it and every hold its
// readers took is given back. The channel's own hold and the readers' ones are taken once a
// buffer, each reader's documents give theirs back.
class SharedLines
{
public:
    explicit SharedLines(std::shared_ptr<SpareTexts> spares) noexcept;
    SharedLines(const SharedLines&) = delete;
    SharedLines& operator=(const SharedLines&) = delete;

    // Taken by a reader before what it made of the lines can be given back.
    void hold(uint32_t holds) noexcept { m_holds.fetch_add(holds, std::memory_order_relaxed); }
    // The release of `holds` holds of the SharedLines `lines` points to.
    static void release(void* lines, uint32_t holds) noexcept;

    // The channel has written the buffer (or dropped it): it stays for the readers' holds.
    void channelDone(std::string&& text) noexcept;

private:
    void giveBack(uint32_t holds) noexcept;

    // The channel's hold, then the readers'.
    std::atomic<uint32_t> m_holds {1};
    std::string m_text;
    std::shared_ptr<SpareTexts> m_spares;
};

// Reads lines that the calling thread appends to a channel where they are made, once the
// buffer they are in stops growing.
class LineReader
{
public:
    // `buffer` holds the lines it asked for and grows no more: what the reader makes of them
    // takes holds of `lines` first. Called on the thread that appended them, or by the writer
    // that goes while it held them.
    virtual void sealed(const std::string& buffer, SharedLines& lines) noexcept = 0;

protected:
    ~LineReader() = default;
};

// Asks for `reader` to be told when `buffer`, the calling thread's buffer of a writer that
// appendWritten gave it, stops growing; false, and nothing asked, when `buffer` is no such
// buffer.
bool readWhenSealed(const std::string& buffer, LineReader& reader);
} // namespace streamlog
