// The text of a parse trace, kept by address or composed only when read,
// since most failed alternatives are never explained.
#pragma once
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <utility>
#include <variant>

namespace parsec
{
// The text of a trace, possibly none. Most runs that fail are alternatives
// tried and dropped whose text nobody reads, so a fixed text is kept by
// address and a composed one is composed only when it is read.
class Message
{
public:
    // Makes the text from the parser's own part and the byte it found
    // (none: the end of the input).
    using Compose = std::string (*)(std::string_view own, std::optional<char> found);

    Message() = default;
    Message(std::nullopt_t) {}
    // A text that lives as long as the program, such as a literal.
    Message(const char* text)
        : m_text(text)
    {
    }
    Message(std::string text)
        : m_text(std::move(text))
    {
    }
    Message(Compose compose, std::shared_ptr<const std::string> own, std::optional<char> found)
        : m_text(Composed {compose, std::move(own), found})
    {
    }

    explicit operator bool() const { return !std::holds_alternative<std::monostate>(m_text); }

    // Empty when there is none.
    std::string text() const
    {
        struct Reader
        {
            std::string operator()(std::monostate) const { return {}; }
            std::string operator()(const char* text) const { return text; }
            std::string operator()(const std::string& text) const { return text; }
            std::string operator()(const Composed& composed) const
            {
                return composed.compose(*composed.own, composed.found);
            }
        };
        return std::visit(Reader {}, m_text);
    }

    friend bool operator==(const Message& message, std::string_view text) { return message && message.text() == text; }
    friend std::ostream& operator<<(std::ostream& out, const Message& message) { return out << message.text(); }

private:
    struct Composed
    {
        Compose compose;
        std::shared_ptr<const std::string> own;
        std::optional<char> found;
    };
    std::variant<std::monostate, const char*, std::string, Composed> m_text;
};
} // namespace parsec
