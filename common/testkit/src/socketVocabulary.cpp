// The checks of clients' socket texts: declared words, functions and members only.
#include <testkit/socketVocabulary.hpp>

#include <algorithm>

#include <socket_vocabulary/auth_vocabulary.h>
#include <socket_vocabulary/kdb_vocabulary.h>
#include <nlohmann/json.hpp>

namespace testkit
{
namespace
{
// Checks texts against the generated-style tables of words, functions and members, and returns the
// first fault as a message, or an empty string when none is found. kdbUndeclared splits a text
// into actor, word and JSON argument, while authUndeclared reads the whole text as one JSON
// object. Both reach the same lookup for member names, which compares them exactly.
bool declared(std::span<const char* const> members, const std::string& member)
{
    return std::find(members.begin(), members.end(), member) != members.end();
}

std::string undeclaredMembers(const kdb_vocabulary::Word& word, const nlohmann::json& object)
{
    if (!object.is_object())
    {
        return "an argument of " + std::string(word.word) + " that is no object of members";
    }
    // Only names are compared: the values are not looked at, and a declared member that is absent
    // is no fault.
    for (const auto& [member, value] : object.items())
    {
        if (!declared(word.members, member))
        {
            return "member \"" + member + "\" undeclared for " + word.word;
        }
    }
    return {};
}
} // namespace

std::string kdbUndeclared(const std::string& text)
{
    const std::string actor = std::string(kdb_vocabulary::kActor) + " ";
    // rfind with position 0 can match only at the start, so this is a prefix test; the blank in
    // actor keeps a longer first word from passing.
    if (text.rfind(actor, 0) != 0)
    {
        return "no \"" + actor + "\" in front of: " + text;
    }
    const auto blank = text.find(' ', actor.size());
    // Without a second blank, blank is npos and the count becomes huge; substr cuts it at the end
    // of the text, so the word is all that remains.
    const kdb_vocabulary::Word* word = kdb_vocabulary::find(text.substr(actor.size(), blank - actor.size()));
    if (word == nullptr)
    {
        return "undeclared word: " + text;
    }
    const std::string argument = blank == std::string::npos ? std::string() : text.substr(blank + 1);
    if (word->needs_argument && argument.empty())
    {
        return std::string(word->word) + " without its argument";
    }
    // A word that declares no members has its argument accepted unparsed.
    if (word->members.empty())
    {
        return {};
    }
    // With exceptions turned off, a syntax error gives a discarded value instead of a throw.
    const auto json = nlohmann::json::parse(argument, nullptr, false);
    if (json.is_discarded())
    {
        return "an argument of " + std::string(word->word) + " that is no JSON: " + argument;
    }
    if (!json.is_array())
    {
        return undeclaredMembers(*word, json);
    }
    // Each element must be an object of declared members by itself; an empty array passes.
    for (const auto& element : json)
    {
        if (auto fault = undeclaredMembers(*word, element); !fault.empty())
        {
            return fault;
        }
    }
    return {};
}

std::string authUndeclared(const std::string& text)
{
    const auto request = nlohmann::json::parse(text, nullptr, false);
    // A failed parse gives a discarded value, which is no object either, so this covers both
    // cases.
    if (!request.is_object())
    {
        return "no JSON object: " + text;
    }
    const auto function = request.find(auth_vocabulary::kFunctionMember);
    // The type is tested before get, which would throw for a function member that is no string.
    const auth_vocabulary::Function* declaredFunction =
        function != request.end() && function->is_string() ? auth_vocabulary::find(function->get<std::string>())
                                                            : nullptr;
    if (declaredFunction == nullptr)
    {
        return "undeclared function: " + text;
    }
    // Needs declaredFunction, so the function is looked up first, wherever its member stands in
    // the object.
    for (const auto& [member, value] : request.items())
    {
        if (member == auth_vocabulary::kArgumentsMember)
        {
            if (!value.is_object())
            {
                return "arguments that are no object: " + text;
            }
            for (const auto& [argument, item] : value.items())
            {
                if (!declared(declaredFunction->arguments, argument))
                {
                    return "argument \"" + argument + "\" undeclared for " + declaredFunction->name;
                }
            }
        }
        else if (member != auth_vocabulary::kFunctionMember)
        {
            return "undeclared member \"" + member + "\": " + text;
        }
    }
    return {};
}

} // namespace testkit
