// A read filter over the TLS session's own input: it gives the bytes read
// before the session was made, then passes every read and control through,
// with the retry state of the input beneath, so the stream's engine sees the
// input it always sees.
#include "openingReplay.hpp"

#include <algorithm>
#include <cstring>
#include <memory>
#include <utility>

namespace portald::http
{
namespace
{
struct Replay
{
    std::vector<char> bytes;
    std::size_t given {0};

    std::size_t left() const { return bytes.size() - given; }
};

Replay* replayOf(BIO* bio)
{
    return static_cast<Replay*>(BIO_get_data(bio));
}

int replayRead(BIO* bio, char* out, int size)
{
    BIO_clear_retry_flags(bio);
    auto* replay = replayOf(bio);
    if (replay != nullptr && replay->left() > 0 && size > 0)
    {
        const std::size_t n = std::min(replay->left(), static_cast<std::size_t>(size));
        std::memcpy(out, replay->bytes.data() + replay->given, n);
        replay->given += n;
        if (replay->left() == 0)
        {
            // Nothing of the opening is held once the session has it.
            std::vector<char>().swap(replay->bytes);
            replay->given = 0;
        }
        return static_cast<int>(n);
    }
    BIO* next = BIO_next(bio);
    if (next == nullptr)
    {
        return 0;
    }
    const int read = BIO_read(next, out, size);
    BIO_copy_next_retry(bio);
    return read;
}

int replayWrite(BIO* bio, const char* in, int size)
{
    BIO_clear_retry_flags(bio);
    BIO* next = BIO_next(bio);
    if (next == nullptr)
    {
        return 0;
    }
    const int written = BIO_write(next, in, size);
    BIO_copy_next_retry(bio);
    return written;
}

long replayControl(BIO* bio, int command, long number, void* pointer)
{
    BIO* next = BIO_next(bio);
    auto* replay = replayOf(bio);
    const long left = replay != nullptr ? static_cast<long>(replay->left()) : 0;
    if (command == BIO_CTRL_PENDING && left > 0)
    {
        return left + (next != nullptr ? BIO_ctrl(next, command, number, pointer) : 0);
    }
    if (command == BIO_CTRL_EOF && left > 0)
    {
        return 0;
    }
    return next != nullptr ? BIO_ctrl(next, command, number, pointer) : 0;
}

int replayCreate(BIO* bio)
{
    BIO_set_init(bio, 1);
    return 1;
}

int replayDestroy(BIO* bio)
{
    delete replayOf(bio);
    BIO_set_data(bio, nullptr);
    return 1;
}

const BIO_METHOD* replayMethod()
{
    static const BIO_METHOD* const method = []
    {
        BIO_METHOD* made = BIO_meth_new(BIO_get_new_index() | BIO_TYPE_FILTER, "opening replay");
        if (made != nullptr)
        {
            BIO_meth_set_read(made, replayRead);
            BIO_meth_set_write(made, replayWrite);
            BIO_meth_set_ctrl(made, replayControl);
            BIO_meth_set_create(made, replayCreate);
            BIO_meth_set_destroy(made, replayDestroy);
        }
        return made;
    }();
    return method;
}
} // namespace

bool replayOpening(SSL* ssl, std::vector<char> bytes)
{
    BIO* input = SSL_get_rbio(ssl);
    const BIO_METHOD* method = replayMethod();
    if (input == nullptr || method == nullptr)
    {
        return false;
    }
    auto replay = std::make_unique<Replay>(Replay {std::move(bytes)});
    BIO* filter = BIO_new(method);
    if (filter == nullptr)
    {
        return false;
    }
    BIO_set_data(filter, replay.release());
    // The session lets go of its input once when the filter takes its place; the filter's chain holds it from now.
    BIO_up_ref(input);
    BIO_push(filter, input);
    SSL_set0_rbio(ssl, filter);
    return true;
}

} // namespace portald::http
