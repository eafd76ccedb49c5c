// community_id and ip_version: flow fields read and checked, the Community ID computed.
#include "builders/helpers/networkFlow.hpp"

#include <cstdint>
#include <stdexcept>

#include <fmt/format.h>
#include <rapidjson/pointer.h>

#include <base/jsonDotPath.hpp>
#include <base/utils/communityId.hpp>
#include <base/utils/ipUtils.hpp>
#include <schemf/type.hpp>

#include "builders/helpers/argReader.hpp"
#include "builders/helpers/common.hpp"
#include "builders/ibuildCtx.hpp"

namespace builder::builders
{
namespace
{
using base::result::Result;
using EventPtr = std::shared_ptr<const json::Json>;

// Shared by both forms of the protocol: thrown at build time for a literal and traced per event
// for a field.
constexpr const char* PROTOCOL_RANGE = "network.iana_number out of range (expected 0..255)";

// community_id's refusals.
constexpr detail::FieldRule NUMERIC {
    detail::kinds({schemf::Type::SHORT, schemf::Type::INTEGER, schemf::Type::LONG}),
    std::nullopt,
    "Expected numeric reference but got reference '{path}' of type '{kind}'"};
// The literal side names no JSON type and no message. A literal that is not an integer is refused
// in readProtocol instead, while a field has to meet NUMERIC.
constexpr detail::ArgRule PROTOCOL {{std::nullopt, {}}, NUMERIC};

// What the community_id op needs per event, resolved at build time. The addresses are kept twice,
// as a pointer for reading and as a path for the failure texts. When constantProtocol is true,
// protocol holds the number and protocolPath is empty; otherwise protocol is 0 and protocolPath is
// read from the event.
struct CommunityIdData
{
    bool trace;
    rapidjson::Pointer sourcePointer;
    std::string sourcePath;
    rapidjson::Pointer destinationPointer;
    std::string destinationPath;
    std::string sourcePortPath;
    std::string destinationPortPath;
    bool constantProtocol;
    uint8_t protocol;
    std::string protocolPath;
    std::string success;
    std::string protocolRange;
    std::string opName;
};

// "<op> -> <detail>", formatted only when tracing.
Result<json::Json> failure(const CommunityIdData& data, std::string_view format, std::string_view text)
{
    return detail::fail(json::Json {}, data.trace, detail::traceText(data.trace, format, data.opName, text));
}

// The protocol: a number 0-255 given once, or the field read per event.
struct Protocol
{
    bool constant;
    uint8_t number;
    std::string path;
};

// A literal 17 becomes {true, 17, ""}. A field becomes {false, 0, its path}, and its range is
// checked per event because the value is not known yet.
Protocol readProtocol(const OpArgs& args, const schemf::IValidator& validator)
{
    const auto protocol = detail::readArg(args, 4, validator, PROTOCOL);
    if (!protocol.literal)
    {
        return {false, 0, protocol.field->jsonPath()};
    }
    const auto number = protocol.literal->getInt64("");
    if (!number)
    {
        throw std::runtime_error("Expected 'network.iana_number' argument to be a number");
    }
    // The unsigned cast lets one comparison cover both ends: -1 turns into 18446744073709551615
    // and is refused like 256. The test has to come before the narrowing below, where 256 would
    // wrap to 0.
    if (static_cast<uint64_t>(*number) > 255)
    {
        throw std::runtime_error(PROTOCOL_RANGE);
    }
    return {true, static_cast<uint8_t>(*number), {}};
}

// Expects references already checked by opBuilderHelperNetworkCommunityId; nothing is validated
// again here. The lambda owns its data through a shared_ptr and keeps no reference to the
// parameters.
MapOp buildCommunityId(const Reference& source,
                       const Reference& destination,
                       const Reference& sourcePort,
                       const Reference& destinationPort,
                       Protocol protocol,
                       const IBuildCtx& buildCtx)
{
    const bool trace = buildCtx.isTraceable();
    const auto& opName = buildCtx.context().opName;
    // Filled by position: several neighbours are strings, so the order has to follow the struct
    // exactly. The protocol's path is moved out after its other two members have been read.
    auto data = std::make_shared<const CommunityIdData>(CommunityIdData {
        trace,
        json::makeJsonPointer(source.jsonPath().c_str()),
        source.jsonPath(),
        json::makeJsonPointer(destination.jsonPath().c_str()),
        destination.jsonPath(),
        sourcePort.jsonPath(),
        destinationPort.jsonPath(),
        protocol.constant,
        protocol.number,
        std::move(protocol.path),
        detail::traceText(trace, "{} -> Success", opName),
        detail::traceText(trace, "{} -> {}", opName, PROTOCOL_RANGE),
        opName,
    });

    // The checks run in a fixed order: source address, destination address, protocol, source port,
    // destination port. The first that fails decides the trace, and the result is then an empty
    // value.
    return [data](const EventPtr& event) -> Result<json::Json>
    {
        std::string addresses[2];
        const std::pair<const rapidjson::Pointer*, const std::string*> fields[] = {
            {&data->sourcePointer, &data->sourcePath}, {&data->destinationPointer, &data->destinationPath}};
        for (std::size_t i = 0; i < 2; ++i)
        {
            const auto [status, text] = event->readStringView(*fields[i].first);
            if (status == json::Json::Missing)
            {
                return failure(*data, "{} -> Reference '{}' not found", *fields[i].second);
            }
            if (status == json::Json::NotString)
            {
                return failure(*data, "{} -> Reference '{}' must be a string", *fields[i].second);
            }
            addresses[i] = text;
        }

        uint8_t protocol = data->protocol;
        if (!data->constantProtocol)
        {
            // A field that is absent and one that yields no integer both leave this empty, and
            // both are reported as not found.
            const auto number = event->getInt64(data->protocolPath);
            if (!number)
            {
                return failure(*data, "{} -> Reference '{}' not found", data->protocolPath);
            }
            // The build-time range check covered literals alone, so a field's value is tested here
            // before it is narrowed to eight bits.
            if (*number < 0 || *number > 255)
            {
                return detail::fail(json::Json {}, data->trace, data->protocolRange);
            }
            protocol = static_cast<uint8_t>(*number);
        }

        // A port that is absent from the event stays 0 and is no failure, which lets flows without
        // ports, such as ICMP, through. A port that is present but yields no integer is a failure.
        uint64_t ports[2] = {0, 0};
        const std::string* portPaths[] = {&data->sourcePortPath, &data->destinationPortPath};
        for (std::size_t i = 0; i < 2; ++i)
        {
            if (const auto number = event->getInt64(*portPaths[i]))
            {
                // Negative ports fail the routine's unsigned range check.
                ports[i] = static_cast<uint64_t>(*number);
            }
            else if (event->exists(*portPaths[i]))
            {
                return failure(*data, "{} -> Reference '{}' must be a number", *portPaths[i]);
            }
        }

        // The routine answers with either the ID or an error, and its message goes into the trace.
        // Port range errors surface here: a port of -1 arrives as 18446744073709551615.
        auto id = base::utils::communityId(addresses[0], addresses[1], ports[0], ports[1], protocol, 0);
        if (auto* error = std::get_if<base::Error>(&id))
        {
            return failure(*data, "{} -> {}", error->message);
        }
        json::Json result;
        // The empty path addresses the root, so the result is a plain string and not an object.
        result.setString(std::get<std::string>(id), "");
        return detail::succeed(std::move(result), data->trace, data->success);
    };
}

} // namespace

// Checks the arguments and hands them to buildCommunityId. A wrong count, a literal in one of the
// first four places or an unsuitable field type throws, so a bad call is refused before an event
// is seen.
MapOp opBuilderHelperNetworkCommunityId(const OpArgs& args, const BuildCtxPtr& buildCtx)
{
    utils::assertSize(args, 5);
    // The fifth argument is left out because the protocol may be a literal or a reference;
    // readProtocol sorts that out. This check must precede the asReference calls, whose results
    // are dereferenced untested.
    utils::assertRef(args, 0, 1, 2, 3);
    const auto& validator = buildCtx->validator();
    const auto& source = *detail::asReference(args, 0);
    const auto& destination = *detail::asReference(args, 1);
    const auto& sourcePort = *detail::asReference(args, 2);
    const auto& destinationPort = *detail::asReference(args, 3);
    detail::assertStringReference(validator, source);
    detail::assertStringReference(validator, destination);
    // The ports get the same numeric rule as a protocol given by reference.
    detail::checkField(validator, sourcePort, NUMERIC);
    detail::checkField(validator, destinationPort, NUMERIC);
    return buildCommunityId(
        source, destination, sourcePort, destinationPort, readProtocol(args, validator), *buildCtx);
}

// Classifies the text of one field. The schema check at build time does not replace the reads
// below, which handle an event where the field is missing, is not a string or holds no address.
MapOp opBuilderHelperIPVersionFromIPStr(const OpArgs& args, const BuildCtxPtr& buildCtx)
{
    utils::assertSize(args, 1);
    utils::assertRef(args);
    const auto& reference = *detail::asReference(args, 0);
    detail::assertStringReference(buildCtx->validator(), reference);

    const bool trace = buildCtx->isTraceable();
    const auto& opName = buildCtx->context().opName;
    const auto& field = reference.dotPath();
    // The pointer and the trace texts are captured by value, so the lambda holds nothing that
    // refers back to the arguments or the build context.
    return
        [trace,
         pointer = json::makeJsonPointer(reference.jsonPath().c_str()),
         success = detail::traceText(trace, "{} -> Success", opName),
         missing = detail::traceText(trace, "{} -> Reference '{}' not found", opName, field),
         notString = detail::traceText(trace, "{} -> Reference '{}' is not a string", opName, field),
         notAddress = detail::traceText(trace, "{} -> Reference '{}' value is not a valid IP address", opName, field)](
            const EventPtr& event) -> Result<json::Json>
    {
        // readString gives either a finished failure, which is passed on unchanged, or a view of
        // the text.
        auto read = detail::readString(*event, pointer, trace, missing, notString);
        if (auto* failed = std::get_if<Result<json::Json>>(&read))
        {
            return std::move(*failed);
        }
        const auto text = std::get<std::string_view>(read);
        const std::string address(text);
        const char* version = base::utils::isIPv4(address) ? "IPv4" : base::utils::isIPv6(address) ? "IPv6" : nullptr;
        if (version == nullptr)
        {
            return detail::fail(json::Json {}, trace, notAddress);
        }
        json::Json result;
        result.setString(version, "");
        return detail::succeed(std::move(result), trace, success);
    };
}
} // namespace builder::builders
