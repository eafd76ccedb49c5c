// The schema problems in file order: the document's values numbered by their position.
#include <algorithm>
#include <limits>

#include "json_text.hpp"
#include "schema_problems.hpp"

namespace manager_config
{
// Turns a validator report, which groups violations by keyword, into a list that follows the
// document. orderedProblems first has numberPositions walk the document, giving a value one number
// on entry and another after its children. recordProblem then looks up the offending path in that
// map, so the walk must be finished before the first call. The counter is passed by reference
// through the recursion, which makes the numbers rise in document order, and the final sort relies
// on that.
void numberPositions(const rapidjson::Value& value, const std::string& pointer, std::uint64_t& counter, PositionMap& map)
{
    auto open = counter++;
    if (value.IsObject())
    {
        for (const auto& member : value.GetObject())
        {
            numberPositions(member.value,
                            pointer + "/" + escapeToken({member.name.GetString(), member.name.GetStringLength()}),
                            counter,
                            map);
        }
    }
    else if (value.IsArray())
    {
        for (rapidjson::SizeType i = 0; i < value.Size(); ++i)
        {
            numberPositions(value[i], pointer + "/" + std::to_string(i), counter, map);
        }
    }
    // The closing number is taken after the recursion, so it exceeds the numbers inside: for
    // {"a":1} the member gets (1, 2) and the root (0, 3).
    map[pointer] = {open, counter++};
}

void recordProblem(std::string_view keyword,
                   const rapidjson::Value& detail,
                   const PositionMap& map,
                   std::vector<PositionedProblem>& problems)
{
    if (!detail.IsObject())
    {
        return;
    }
    auto path = refToPointer(stringMember(detail, "instanceRef"));
    // The reference names the container, so the refused member or index is appended: "/remote"
    // with "foo" becomes "/remote/foo".
    if (const auto* disallowed = findMember(detail, "disallowed"))
    {
        if (disallowed->IsString())
            path += "/" + escapeToken(stringOrEmpty(disallowed));
        else if (disallowed->IsUint64())
            path += "/" + std::to_string(disallowed->GetUint64());
    }
    else if (const auto* duplicates = findMember(detail, "duplicates");
             duplicates != nullptr && duplicates->IsArray() && duplicates->Size() == 2 && (*duplicates)[1].IsUint64())
    {
        path += "/" + std::to_string((*duplicates)[1].GetUint64());
    }

    auto schemaPointer = refToPointer(stringMember(detail, "schemaRef"));
    // A path that is not in the map keeps the maximum and sorts behind the located ones.
    std::uint64_t position = std::numeric_limits<std::uint64_t>::max();
    if (auto found = map.find(path); found != map.end())
    {
        // An absent member has no position of its own; the closing number of its object puts it
        // after the problems inside that object.
        position = keyword == "required" ? found->second.second : found->second.first;
    }
    // std::sort is not stable, so this number breaks ties and keeps problems at one position in
    // report order.
    auto sequence = static_cast<std::uint64_t>(problems.size());
    problems.push_back({path, problemMessage(keyword, &detail, schemaPointer), position, sequence});
}

Problems orderedProblems(const rapidjson::Value& report, const rapidjson::Value& document)
{
    if (!report.IsObject() || report.ObjectEmpty())
    {
        return {};
    }
    PositionMap map;
    std::uint64_t counter = 0;
    numberPositions(document, "", counter, map);

    std::vector<PositionedProblem> positioned;
    for (const auto& member : report.GetObject())
    {
        std::string_view keyword(member.name.GetString(), member.name.GetStringLength());
        if (member.value.IsArray())
        {
            for (const auto& detail : member.value.GetArray())
            {
                recordProblem(keyword, detail, map, positioned);
            }
        }
        else
        {
            recordProblem(keyword, member.value, map, positioned);
        }
    }
    std::sort(positioned.begin(),
              positioned.end(),
              [](const PositionedProblem& a, const PositionedProblem& b)
              { return std::tie(a.position, a.sequence) < std::tie(b.position, b.sequence); });

    Problems problems;
    problems.reserve(positioned.size());
    for (auto& problem : positioned)
    {
        problems.push_back({std::move(problem.path), std::move(problem.message)});
    }
    return problems;
}
} // namespace manager_config
