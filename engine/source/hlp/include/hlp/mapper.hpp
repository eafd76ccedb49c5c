// The mapper that writes one converted field value into the event: a typed capture the
// parse writes with its others, or a small callable held inline, so a run allocates nothing.
#pragma once
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <functional>
#include <new>
#include <string_view>
#include <type_traits>
#include <utility>

#include <base/pathWriter.hpp>

namespace hlp::parser
{
// Writes one converted value into the event through the event's writer; a
// default one writes nothing. Most write one typed value at a path: those
// are captures, held as data so that a parse writes them together. Any
// other is a callable; one of up to inlineSize bytes is kept inside the
// mapper, so the mappers of a run cost no allocation.
class Mapper
{
public:
    static constexpr size_t inlineSize = 48;
    // The longest text a capture keeps inside itself.
    static constexpr size_t ownedTextSize = 32;

    Mapper() noexcept = default;

    // Writes the capture's value at its path (kept by the semantic parser),
    // its text referred to.
    static Mapper capture(const json::Capture& capture) noexcept
    {
        Mapper mapper;
        auto* held = ::new (static_cast<void*>(mapper.m_storage)) Referred {capture.path, {}};
        std::memcpy(held->value, &capture.text, sizeof(held->value));
        mapper.m_ops = &captureOps[static_cast<std::size_t>(capture.kind)];
        return mapper;
    }

    // Writes the text, referred to, at the path.
    static Mapper string(const json::FieldPath& path, std::string_view text) noexcept
    {
        json::Capture value {&path, json::Capture::Kind::STRING, {}};
        value.text = {text.data(), text.size()};
        return capture(value);
    }

    // Writes a text of at most ownedTextSize bytes (its start, if longer),
    // copied into the mapper.
    static Mapper ownedString(const json::FieldPath& path, std::string_view text) noexcept
    {
        Mapper mapper;
        const auto length = text.size() < ownedTextSize ? text.size() : ownedTextSize;
        auto* held = ::new (static_cast<void*>(mapper.m_storage)) Owned {&path, static_cast<std::uint8_t>(length), {}};
        std::memcpy(held->bytes, text.data(), length);
        mapper.m_ops = &ownedOps;
        return mapper;
    }

    bool isCapture() const noexcept { return m_ops != nullptr && m_ops->capture != 0; }
    // A capture made by ownedString().
    bool ownsText() const noexcept { return m_ops == &ownedOps; }

    // What a capture writes; the text of an owned one is read from the
    // mapper, which must stay where it is.
    json::Capture captured() const noexcept { return capturedFrom(m_ops, m_storage); }

    template<typename F, typename = std::enable_if_t<!std::is_same_v<std::decay_t<F>, Mapper>>>
    Mapper(F&& callable) // NOLINT: converts like std::function
    {
        using T = std::decay_t<F>;
        static_assert(std::is_invocable_r_v<void, const T&, json::PathWriter&>);
        if constexpr (isInline<T>())
        {
            ::new (static_cast<void*>(m_storage)) T(std::forward<F>(callable));
            m_ops = std::is_trivially_copyable_v<T> ? &trivialOps<T> : &inlineOps<T>;
        }
        else
        {
            ::new (static_cast<void*>(m_storage)) T*(new T(std::forward<F>(callable)));
            m_ops = &heapOps<T>;
        }
    }

    Mapper(const Mapper& other)
        : m_ops(other.m_ops)
    {
        if (m_ops != nullptr)
        {
            copyFrom(other);
        }
    }

    Mapper(Mapper&& other) noexcept
        : m_ops(other.m_ops)
    {
        if (m_ops != nullptr)
        {
            relocateFrom(other);
        }
    }

    Mapper& operator=(const Mapper& other)
    {
        if (this != &other)
        {
            *this = Mapper(other);
        }
        return *this;
    }

    Mapper& operator=(Mapper&& other) noexcept
    {
        if (this != &other)
        {
            reset();
            if (other.m_ops != nullptr)
            {
                m_ops = other.m_ops;
                relocateFrom(other);
            }
        }
        return *this;
    }

    ~Mapper() { reset(); }

    // False for one that writes nothing.
    explicit operator bool() const noexcept { return m_ops != nullptr; }

    void operator()(json::PathWriter& writer) const
    {
        if (isCapture())
        {
            const auto capture = captured();
            writer.setCaptures(&capture, 1);
        }
        else if (m_ops != nullptr)
        {
            m_ops->call(m_storage, writer);
        }
    }

private:
    // Null copy, relocate and destroy for a trivially copyable callable in
    // place: its bytes are copied, and nothing is destroyed.
    struct Ops
    {
        void (*call)(const void* callable, json::PathWriter& writer);
        void (*copy)(const void* from, void* to);
        // Moves into to and destroys what is left in from.
        void (*relocate)(void* from, void* to) noexcept;
        void (*destroy)(void* callable) noexcept;
        // The eight-byte words a trivially copyable callable takes.
        std::size_t words;
        // 0 for a callable, else 1 + the capture's json::Capture::Kind (and no call).
        std::uint8_t capture;
    };

    // A capture as the mapper keeps it, in as few words as it takes (they
    // are copied as the mapper moves): a value as json::Capture lays it out,
    // its kind told by the mapper's operations, or a text of its own.
    struct Referred
    {
        const json::FieldPath* path;
        unsigned char value[sizeof(json::Capture::Text)];
    };
    struct Owned
    {
        const json::FieldPath* path;
        std::uint8_t length;
        char bytes[ownedTextSize];
    };
    static_assert(sizeof(Owned) <= inlineSize && std::is_trivially_copyable_v<Owned>);

    static json::Capture capturedFrom(const Ops* ops, const void* storage) noexcept
    {
        if (ops == &ownedOps)
        {
            const auto* held = std::launder(static_cast<const Owned*>(storage));
            json::Capture capture {held->path, json::Capture::Kind::STRING, {}};
            capture.text = {held->bytes, held->length};
            return capture;
        }
        const auto* held = std::launder(static_cast<const Referred*>(storage));
        json::Capture capture {held->path, static_cast<json::Capture::Kind>(ops->capture - 1), {}};
        std::memcpy(&capture.text, held->value, sizeof(held->value));
        return capture;
    }

    template<typename Held>
    static constexpr Ops heldOps(std::uint8_t capture)
    {
        return {
            nullptr,
            nullptr,
            nullptr,
            nullptr,
            (sizeof(Held) + sizeof(std::uint64_t) - 1) / sizeof(std::uint64_t),
            capture,
        };
    }

    // One for each kind of json::Capture, in its order.
    static_assert(static_cast<int>(json::Capture::Kind::DOUBLE) == 5, "a kind for each of captureOps");
    static const Ops captureOps[6];
    static const Ops ownedOps;

    template<typename T>
    static constexpr bool isInline()
    {
        return sizeof(T) <= inlineSize && alignof(T) <= alignof(std::max_align_t)
               && std::is_nothrow_move_constructible_v<T>;
    }

    template<typename T>
    static constexpr Ops trivialOps {
        [](const void* callable, json::PathWriter& writer) { std::invoke(*static_cast<const T*>(callable), writer); },
        nullptr,
        nullptr,
        nullptr,
        (sizeof(T) + sizeof(std::uint64_t) - 1) / sizeof(std::uint64_t),
        0,
    };

    template<typename T>
    static constexpr Ops inlineOps {
        [](const void* callable, json::PathWriter& writer) { std::invoke(*static_cast<const T*>(callable), writer); },
        [](const void* from, void* to) { ::new (to) T(*static_cast<const T*>(from)); },
        [](void* from, void* to) noexcept
        {
            ::new (to) T(std::move(*static_cast<T*>(from)));
            static_cast<T*>(from)->~T();
        },
        [](void* callable) noexcept { static_cast<T*>(callable)->~T(); },
        0,
        0,
    };

    template<typename T>
    static constexpr Ops heapOps {
        [](const void* callable, json::PathWriter& writer) { std::invoke(**static_cast<T* const*>(callable), writer); },
        [](const void* from, void* to) { ::new (to) T*(new T(**static_cast<T* const*>(from))); },
        [](void* from, void* to) noexcept { ::new (to) T*(*static_cast<T**>(from)); },
        [](void* callable) noexcept { delete *static_cast<T**>(callable); },
        0,
        0,
    };

    // The words of a trivially copyable callable, one general register at a
    // time: a mapper is moved right after the semantic parser made it with
    // word-sized stores, and a wider load of the whole storage would wait for
    // each of them to reach the cache.
    static void copyWords(const unsigned char* from, unsigned char* to, std::size_t words) noexcept
    {
        for (std::size_t i = 0; i < words; ++i)
        {
            std::uint64_t word;
            std::memcpy(&word, from + i * sizeof(word), sizeof(word));
#if defined(__GNUC__)
            // Kept in a register of its own, so that the copy is not widened.
            asm("" : "+r"(word));
#endif
            std::memcpy(to + i * sizeof(word), &word, sizeof(word));
        }
    }

    // With m_ops already other's.
    void copyFrom(const Mapper& other)
    {
        if (m_ops->copy == nullptr)
        {
            copyWords(other.m_storage, m_storage, m_ops->words);
        }
        else
        {
            m_ops->copy(other.m_storage, m_storage);
        }
    }

    // With m_ops already other's; leaves other empty.
    void relocateFrom(Mapper& other) noexcept
    {
        if (m_ops->relocate == nullptr)
        {
            copyWords(other.m_storage, m_storage, m_ops->words);
        }
        else
        {
            m_ops->relocate(other.m_storage, m_storage);
        }
        other.m_ops = nullptr;
    }

    void reset() noexcept
    {
        if (m_ops != nullptr)
        {
            if (m_ops->destroy != nullptr)
            {
                m_ops->destroy(m_storage);
            }
            m_ops = nullptr;
        }
    }

    alignas(std::max_align_t) unsigned char m_storage[inlineSize];
    const Ops* m_ops = nullptr;
};

inline constexpr Mapper::Ops Mapper::captureOps[6] {
    heldOps<Referred>(1), heldOps<Referred>(2), heldOps<Referred>(3),
    heldOps<Referred>(4), heldOps<Referred>(5), heldOps<Referred>(6),
};
inline constexpr Mapper::Ops Mapper::ownedOps = heldOps<Owned>(1);
} // namespace hlp::parser
