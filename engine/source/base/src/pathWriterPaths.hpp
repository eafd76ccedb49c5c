// The path forms the writer's files share: token reading, checked paths and the
// measure of a value, inline so that every walk keeps them inlined.
#pragma once
#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <base/fieldPath.hpp>

namespace json
{
namespace pathwriter
{
using rapidjson::SizeType;

constexpr SizeType NO_INDEX = rapidjson::kPointerInvalidIndex;

// The plain pointer form: empty, or tokens each introduced by "/", in which
// every "~" is followed by 0 or 1.
inline bool isPlainPointer(std::string_view text)
{
    if (text.empty())
    {
        return true;
    }
    if (text[0] != '/')
    {
        return false;
    }
    for (size_t i = 0; i < text.size(); ++i)
    {
        if (text[i] == '~' && (i + 1 == text.size() || (text[i + 1] != '0' && text[i + 1] != '1')))
        {
            return false;
        }
    }
    return true;
}

// A token is an array index when it is decimal digits without a leading zero
// (0 alone excepted) and below the no-index mark.
inline SizeType tokenIndex(std::string_view name)
{
    constexpr size_t MAX_DIGITS = 10;
    if (name.empty() || name.size() > MAX_DIGITS || (name.size() > 1 && name[0] == '0'))
    {
        return NO_INDEX;
    }
    uint64_t value = 0;
    for (const char c : name)
    {
        if (c < '0' || c > '9')
        {
            return NO_INDEX;
        }
        value = value * 10 + static_cast<uint64_t>(c - '0');
    }
    return value < NO_INDEX ? static_cast<SizeType>(value) : NO_INDEX;
}

inline std::optional<size_t> measure(const rapidjson::Value* value)
{
    if (value == nullptr)
    {
        return std::nullopt;
    }
    if (value->IsArray())
    {
        return value->Size();
    }
    if (value->IsObject())
    {
        return value->MemberCount();
    }
    if (value->IsString())
    {
        return value->GetStringLength();
    }
    return std::nullopt;
}

// Tokens of a parsed path, read one at a time. Plain paths are read from the
// text itself; a token with escapes is decoded into the writer's buffer, so
// walking a path allocates nothing once that buffer has grown.
class Tokens
{
public:
    Tokens(std::string_view text, std::string& decoded, bool keyPath)
        : m_text(text)
        , m_decoded(&decoded)
        , m_keyPath(keyPath)
    {
    }

    Tokens(const rapidjson::Pointer& pointer, bool keyPath)
        : m_token(pointer.GetTokens())
        , m_end(pointer.GetTokens() + pointer.GetTokenCount())
        , m_keyPath(keyPath)
    {
    }

    // The tokens a field path was split into.
    explicit Tokens(const FieldPath& path)
        : m_field(&path)
        , m_keyPath(false)
    {
    }

    // How many tokens the path has, counted without splitting it.
    size_t levels() const
    {
        if (m_field != nullptr)
        {
            return m_field->m_split ? m_field->m_count : static_cast<size_t>(std::count(
                                                             m_field->m_text.begin(), m_field->m_text.end(), '/'));
        }
        if (m_decoded == nullptr)
        {
            return static_cast<size_t>(m_end - m_token);
        }
        return static_cast<size_t>(std::count(m_text.begin(), m_text.end(), '/'));
    }

    // Small, so that the walks inline it for the split paths of every event.
    bool next(std::string_view& name, rapidjson::SizeType& index)
    {
        if (m_field != nullptr)
        {
            if (m_position == m_field->m_count)
            {
                return false;
            }
            const auto& token = m_field->m_tokens[m_position++];
            name = std::string_view(m_field->m_text.data() + token.begin, token.length);
            index = token.index;
            return true;
        }
        return nextRead(name, index);
    }

private:
    bool nextRead(std::string_view& name, rapidjson::SizeType& index)
    {
        if (m_decoded == nullptr)
        {
            if (m_token == m_end)
            {
                return false;
            }
            name = std::string_view(m_token->name, m_token->length);
            ++m_token;
        }
        else
        {
            if (m_position >= m_text.size())
            {
                return false;
            }
            const size_t begin = m_position + 1;
            const size_t end = std::min(m_text.find('/', begin), m_text.size());
            m_position = end;
            name = m_text.substr(begin, end - begin);
            if (name.find('~') != std::string_view::npos)
            {
                name = decode(name);
            }
        }
        index = m_keyPath ? NO_INDEX : tokenIndex(name);
        return true;
    }

    std::string_view decode(std::string_view raw)
    {
        m_decoded->clear();
        for (size_t i = 0; i < raw.size(); ++i)
        {
            if (raw[i] == '~')
            {
                m_decoded->push_back(raw[++i] == '0' ? '~' : '/');
            }
            else
            {
                m_decoded->push_back(raw[i]);
            }
        }
        return *m_decoded;
    }

    std::string_view m_text;
    size_t m_position = 0;
    std::string* m_decoded = nullptr;
    const rapidjson::Pointer::Token* m_token = nullptr;
    const rapidjson::Pointer::Token* m_end = nullptr;
    const FieldPath* m_field = nullptr;
    bool m_keyPath;
};

// A path checked once; only the fragment form is parsed by the library.
class Path
{
public:
    // The fragment is made in the member's initialiser: an emplace into the empty member
    // first destroys what g++ cannot tell is not there.
    Path(std::string_view text, bool allowFragment)
        : m_text(text)
        , m_fragment(allowFragment && !text.empty() && text[0] == '#'
                         ? std::optional<rapidjson::Pointer>(std::in_place, text.data(), text.size())
                         : std::nullopt)
        , m_valid(m_fragment ? m_fragment->IsValid() : isPlainPointer(text))
    {
    }

    bool valid() const { return m_valid; }
    std::string_view text() const { return m_text; }

    Tokens tokens(std::string& decoded, bool keyPath = false) const
    {
        return m_fragment ? Tokens(*m_fragment, keyPath) : Tokens(m_text, decoded, keyPath);
    }

private:
    std::string_view m_text;
    std::optional<rapidjson::Pointer> m_fragment;
    bool m_valid;
};
} // namespace pathwriter
} // namespace json
