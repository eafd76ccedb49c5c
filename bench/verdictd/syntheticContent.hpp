// The engine benchmarks' shipped content with synthetic decoders that match no line.
#pragma once
// The shipped content with a number of synthetic decoders that match none of
// the shipped lines, children of the syslog decoder listed before the sshd
// one: checks of process.name (alone, as a prefix with starts_with, or joined
// by AND with a check of process.pid), parses of message that begin with a
// literal no line has or with a capture, or copies of the shipped sshd decoder
// (its parse and maps too) that check for a process.name no line has.
#include <algorithm>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>

#include <rapidjson/document.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

namespace verdictd::bench
{
enum class Synthetic
{
    CHECKS,
    PARSES,
    PREFIXES,
    ANDS,
    CAPTURE_PARSES,
    SSHD_COPIES
};

inline const char* tagOf(Synthetic kind)
{
    switch (kind)
    {
        case Synthetic::CHECKS: return "c";
        case Synthetic::PARSES: return "p";
        case Synthetic::PREFIXES: return "s";
        case Synthetic::ANDS: return "a";
        case Synthetic::CAPTURE_PARSES: return "k";
        case Synthetic::SSHD_COPIES: return "d";
    }
    return "";
}

// The shipped content with `count` decoders that cannot match placed between
// the syslog decoder and its sshd child.
inline std::string contentWithSynthetic(Synthetic kind, std::size_t count)
{
    std::ifstream in(KELTO_MAIN_DATA_DIR "/default-content.json");
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    rapidjson::Document content;
    content.Parse(text.data(), text.size());
    auto& alloc = content.GetAllocator();
    auto& resources = content["resources"];
    auto& decoders = resources["decoders"];
    auto& ids = resources["integrations"][0]["decoders"];

    const auto& sshd = *std::find_if(decoders.Begin(), decoders.End(),
                                     [](const rapidjson::Value& decoder) { return decoder["name"] == "decoder/sshd/0"; });

    rapidjson::Value added(rapidjson::kArrayType);
    rapidjson::Value addedIds(rapidjson::kArrayType);
    for (std::size_t n = 0; n < count; ++n)
    {
        char id[48];
        std::snprintf(id, sizeof id, "5e7a0c1d-0000-4000-8000-%012zx", n);
        const auto number = std::to_string(n);
        rapidjson::Value decoder(rapidjson::kObjectType);
        if (kind == Synthetic::SSHD_COPIES)
        {
            decoder.CopyFrom(sshd, alloc);
            for (const char* member : {"name", "id", "enabled", "parents", "check"})
            {
                decoder.RemoveMember(member);
            }
        }
        decoder.AddMember(
            "name", rapidjson::Value(("decoder/synth" + std::string(tagOf(kind)) + number + "/0").c_str(), alloc), alloc);
        decoder.AddMember("id", rapidjson::Value(id, alloc), alloc);
        decoder.AddMember("enabled", true, alloc);
        rapidjson::Value parents(rapidjson::kArrayType);
        parents.PushBack("decoder/syslog/0", alloc);
        decoder.AddMember("parents", parents, alloc);
        if (kind == Synthetic::CHECKS || kind == Synthetic::PREFIXES || kind == Synthetic::SSHD_COPIES)
        {
            rapidjson::Value check(rapidjson::kArrayType);
            rapidjson::Value item(rapidjson::kObjectType);
            const auto value = kind != Synthetic::PREFIXES ? "synth" + number : "starts_with(synth" + number + ")";
            item.AddMember("process.name", rapidjson::Value(value.c_str(), alloc), alloc);
            check.PushBack(item, alloc);
            decoder.AddMember("check", check, alloc);
        }
        else if (kind == Synthetic::ANDS)
        {
            const auto expression = "$process.name == 'synth" + number + "' AND $process.pid != 1";
            decoder.AddMember("check", rapidjson::Value(expression.c_str(), alloc), alloc);
        }
        else
        {
            const auto pattern = kind == Synthetic::PARSES
                                     ? "Synth" + number + " request from <source.ip> port <source.port>"
                                     : "<source.ip> synth" + number + " request port <source.port>";
            rapidjson::Value patterns(rapidjson::kArrayType);
            patterns.PushBack(rapidjson::Value(pattern.c_str(), alloc), alloc);
            decoder.AddMember("parse|message", patterns, alloc);
        }
        added.PushBack(decoder, alloc);
        addedIds.PushBack(rapidjson::Value(id, alloc), alloc);
    }

    // Keep the first (syslog) entry first and every shipped one after the new ones.
    const auto spliced = [&alloc](rapidjson::Value& list, rapidjson::Value& extra)
    {
        rapidjson::Value result(rapidjson::kArrayType);
        result.PushBack(list[0], alloc);
        for (auto& value : extra.GetArray())
        {
            result.PushBack(value, alloc);
        }
        for (rapidjson::SizeType i = 1; i < list.Size(); ++i)
        {
            result.PushBack(list[i], alloc);
        }
        list = result;
    };
    spliced(decoders, added);
    spliced(ids, addedIds);

    rapidjson::StringBuffer out;
    rapidjson::Writer<rapidjson::StringBuffer> writer(out);
    content.Accept(writer);
    return out.GetString();
}
} // namespace verdictd::bench
