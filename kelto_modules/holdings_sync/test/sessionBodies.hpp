// The tests' builder of agent session bodies, and the sessions validated from them.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <memory>
#include <span>
#include <stdexcept>
#include <variant>

#include <holdings_sync/sessionValidation.hpp>
#include <holdings_sync/syncSchema_generated.h>
#include <holdings_sync/validatedSession.hpp>

namespace synctest
{

struct Value
{
    uint8_t operation {0};
    std::optional<std::string> id {"pkg-1"};
    std::optional<std::string> index {"kelto-states-inventory-packages"};
    uint64_t version {0};
    std::optional<std::string> data {"{\"package\":{\"name\":\"curl\"}}"};
};

/// What a body holds; absent pieces are left out of the buffer.
struct BodyPlan
{
    std::optional<std::string> module {"syscollector"};
    int8_t mode {0};
    int8_t vdscan {0};
    std::optional<std::string> agentId {"007"};
    std::optional<std::string> cluster {"cluster-a"};
    std::string agentName {"web-1"};
    std::string agentVersion {"v5.0.0"};
    std::string architecture {"x86_64"};
    std::string hostname {"web-1.example"};
    std::string osName {"Debian"};
    std::string osPlatform {"debian"};
    std::string osType {"linux"};
    std::string osVersion {"12"};
    std::vector<std::string> groups {"default"};
    std::vector<std::string> indices;
    uint64_t globalVersion {3};
    uint64_t feedOffset {0};
    bool withStart {true};
    uint8_t payloadType {1}; ///< 0 none, 1 SyncData, 2 Cleans, 3 ChecksumModule
    bool withPayload {true};
    std::vector<Value> values {Value {}};
    std::vector<Value> contexts; ///< DataContexts of a SyncData payload (operation and version unused)
    std::vector<std::optional<std::string>> cleans;
    std::string checksumIndex {"kelto-states-fim-files"};
    std::string checksum {"da39a3ee5e6b4b0d3255bfef95601890afd80709"};
    /// Every DataValue's data points at one vector (the body then refers to more than it holds).
    bool shareData {false};
};

/// The body and the session validated from it (the body must outlive the session).
struct Validated
{
    std::shared_ptr<std::string> body;
    invsync::sync::ValidatedSession session;
};

namespace fb = Kelto::SyncSchema;

namespace detail
{
inline flatbuffers::Offset<flatbuffers::String> text(flatbuffers::FlatBufferBuilder& b, const std::optional<std::string>& s)
{
    return s ? b.CreateString(*s) : 0;
}

inline flatbuffers::Offset<flatbuffers::Vector<flatbuffers::Offset<flatbuffers::String>>>
texts(flatbuffers::FlatBufferBuilder& b, const std::vector<std::string>& list)
{
    return list.empty() ? 0 : b.CreateVectorOfStrings(list);
}

inline std::string finish(flatbuffers::FlatBufferBuilder& b, flatbuffers::Offset<fb::Message> message)
{
    b.Finish(message);
    return std::string(reinterpret_cast<const char*>(b.GetBufferPointer()), b.GetSize());
}
} // namespace detail

/// The FlatBuffers body of the plan.
inline std::string buildBody(const BodyPlan& plan)
{
    flatbuffers::FlatBufferBuilder b;
    flatbuffers::Offset<void> payload = 0;
    if (plan.withPayload && plan.payloadType == 1)
    {
        flatbuffers::Offset<flatbuffers::Vector<uint8_t>> shared = 0;
        if (plan.shareData && !plan.values.empty() && plan.values.front().data)
        {
            const auto& d = *plan.values.front().data;
            shared = b.CreateVector(reinterpret_cast<const uint8_t*>(d.data()), d.size());
        }
        std::vector<flatbuffers::Offset<fb::DataValue>> values;
        for (const auto& v : plan.values)
        {
            auto data = shared;
            if (!plan.shareData && v.data)
            {
                data = b.CreateVector(reinterpret_cast<const uint8_t*>(v.data->data()), v.data->size());
            }
            values.push_back(fb::CreateDataValue(
                b, static_cast<fb::Operation>(v.operation), detail::text(b, v.id), detail::text(b, v.index), v.version, data));
        }
        std::vector<flatbuffers::Offset<fb::DataContext>> contexts;
        for (const auto& c : plan.contexts)
        {
            const auto data =
                c.data ? b.CreateVector(reinterpret_cast<const uint8_t*>(c.data->data()), c.data->size()) : 0;
            contexts.push_back(fb::CreateDataContext(b, detail::text(b, c.id), detail::text(b, c.index), data));
        }
        payload = fb::CreateSyncData(
                      b, values.empty() ? 0 : b.CreateVector(values), contexts.empty() ? 0 : b.CreateVector(contexts))
                      .Union();
    }
    else if (plan.withPayload && plan.payloadType == 2)
    {
        std::vector<flatbuffers::Offset<fb::CleanItem>> items;
        for (const auto& index : plan.cleans)
        {
            items.push_back(fb::CreateCleanItem(b, detail::text(b, index)));
        }
        payload = fb::CreateCleans(b, items.empty() ? 0 : b.CreateVector(items)).Union();
    }
    else if (plan.withPayload && plan.payloadType == 3)
    {
        payload =
            fb::CreateChecksumModule(b, b.CreateString(plan.checksumIndex), b.CreateString(plan.checksum)).Union();
    }

    flatbuffers::Offset<fb::Start> start = 0;
    if (plan.withStart)
    {
        start = fb::CreateStart(b,
                                detail::text(b, plan.module),
                                static_cast<fb::SessionMode>(plan.mode),
                                detail::texts(b, plan.indices),
                                plan.vdscan,
                                b.CreateString(plan.architecture),
                                b.CreateString(plan.hostname),
                                b.CreateString(plan.osName),
                                b.CreateString(plan.osPlatform),
                                b.CreateString(plan.osType),
                                b.CreateString(plan.osVersion),
                                b.CreateString(plan.agentVersion),
                                b.CreateString(plan.agentName),
                                detail::text(b, plan.agentId),
                                detail::texts(b, plan.groups),
                                plan.globalVersion,
                                detail::text(b, plan.cluster),
                                plan.feedOffset);
    }
    const auto session = fb::CreateFullSession(b, start, static_cast<fb::SessionPayload>(plan.payloadType), payload);
    return detail::finish(b, fb::CreateMessage(b, fb::MessageContent::FullSession, session.Union()));
}

/// A Message whose content is a well-formed table of the given union tag (1 to 5, or an unknown one).
inline std::string buildOtherContent(uint8_t tag)
{
    flatbuffers::FlatBufferBuilder b;
    flatbuffers::Offset<void> content;
    switch (tag)
    {
        case 1: content = fb::CreateDataValue(b, fb::Operation::Upsert, b.CreateString("x")).Union(); break;
        case 2: content = fb::CreateSingleStringEntry(b, b.CreateString("x")).Union(); break;
        case 3: content = fb::CreateStringPairEntry(b, b.CreateString("a"), b.CreateString("b")).Union(); break;
        case 5: content = fb::CreateDataContext(b, b.CreateString("x")).Union(); break;
        default: content = fb::CreateStart(b, b.CreateString("syscollector")).Union(); break;
    }
    return detail::finish(b, fb::CreateMessage(b, static_cast<fb::MessageContent>(tag), content));
}

inline Validated validated(const BodyPlan& plan, const std::string& cluster = "cluster-a")
{
    Validated out;
    out.body = std::make_shared<std::string>(buildBody(plan));
    auto result = invsync::sync::validateFullSession(
        std::span(reinterpret_cast<const uint8_t*>(out.body->data()), out.body->size()),
        plan.agentId.value_or(""),
        cluster);
    if (const auto* failure = std::get_if<invsync::sync::ValidationFailure>(&result))
    {
        throw std::runtime_error("test body refused: " + failure->reason);
    }
    out.session = std::get<invsync::sync::ValidatedSession>(std::move(result));
    return out;
}

} // namespace synctest
