// Leaf parsers of the combinator tests: one character, one word, or a failure.
#pragma once
#include <string>

#include <parsec/parser.hpp>

namespace parsec::test
{
// Reads one given character.
inline Parser<char> charP(char expected)
{
    return [expected](std::string_view text, std::size_t pos) -> Result<char>
    {
        if (pos < text.size() && text[pos] == expected)
        {
            return makeSuccess(expected, pos + 1);
        }
        return makeError<char>(std::string("expected ") + expected, pos);
    };
}

// Reads a given word, failing where it stops matching.
inline Parser<std::string> wordP(std::string word)
{
    return [word](std::string_view text, std::size_t pos) -> Result<std::string>
    {
        for (std::size_t i = 0; i < word.size(); ++i)
        {
            if (pos + i >= text.size() || text[pos + i] != word[i])
            {
                return makeError<std::string>("bad " + word, pos + i);
            }
        }
        return makeSuccess(word, pos + word.size());
    };
}

// Always fails where it starts.
template<typename T>
Parser<T> failP(std::string message)
{
    return [message](std::string_view, std::size_t pos) -> Result<T> { return makeError<T>(message, pos); };
}
} // namespace parsec::test
