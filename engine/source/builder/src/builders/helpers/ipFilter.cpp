// The IP filters: address family tests, public addresses and CIDR membership.
#include "builders/helpers/ipFilter.hpp"

#include <cstdint>
#include <stdexcept>
#include <string_view>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include <base/utils/ipUtils.hpp>

#include "builders/helpers/common.hpp"
#include "builders/helpers/filterCommon.hpp"

namespace builder::builders::opfilter
{
namespace
{
using base::result::Result;

// Builds filters that read an IP address text from the target field and answer with true or false.
// The two family tests share one builder and differ in the validating function and the failure
// text they hand to it. The public address test first finds the family, then asks the matching
// private-range check. The CIDR filter turns its networks into integer pairs while building, so an
// event costs one address parse and one masked comparison per network tried. Wrong arguments throw
// at build time, whereas a missing or unsuitable target is a failed result holding false.
FilterOp ipVersion(const Reference& targetField,
                   const OpArgs& opArgs,
                   const BuildCtxPtr& buildCtx,
                   bool (*valid)(std::string_view),
                   const char* wrongVersion)
{
    utils::assertSize(opArgs, 0);
    const auto& name = buildCtx->context().opName;
    const bool trace = buildCtx->isTraceable();
    return [trace,
            pointer = pointerOf(targetField),
            valid,
            success = detail::traceText(trace, "[{}] -> Success", name),
            notFound = detail::traceText(
                trace, "[{}] -> Failure: Target field '{}' not found or is not a string", name, targetField.dotPath()),
            wrongVersion = detail::traceText(trace, wrongVersion, name)](const Event& event) -> Result<bool>
    {
        // A missing field and a field of another type share one outcome and one trace text.
        const auto [status, text] = event->readStringView(pointer);
        if (status != json::Json::Found)
        {
            return detail::fail(false, trace, notFound);
        }
        if (!valid(text))
        {
            return detail::fail(false, trace, wrongVersion);
        }
        return detail::succeed(true, trace, success);
    };
}

// The network and mask of "a.b.c.d/nn" or "a.b.c.d/m.m.m.m", argument i (from 1).
std::pair<std::uint32_t, std::uint32_t> networkOf(const std::shared_ptr<Argument>& arg, std::size_t i, const std::string& name)
{
    // The cast is unchecked, so the argument must already be known to be a value;
    // opBuilderHelperIPCIDR asserts that for all arguments beforehand. A value that is not a
    // string gives an empty optional and is refused with its position.
    const auto text = std::static_pointer_cast<Value>(arg)->value().getString();
    if (!text)
    {
        throw std::runtime_error(fmt::format(
            "{} function: Expected a CIDR string ('a.b.c.d/nn') as parameter {} but got {}", name, i, arg->text()));
    }
    const auto slash = text->find('/');
    if (slash == std::string::npos || slash == 0 || slash == text->size() - 1)
    {
        throw std::runtime_error(fmt::format(
            "{} function: Expected a CIDR string ('a.b.c.d/nn') as parameter {} but got '{}'", name, i, *text));
    }
    try
    {
        const auto address = base::utils::ipv4ToUInt(std::string_view(*text).substr(0, slash));
        const auto mask = base::utils::ipv4MaskToUInt(text->substr(slash + 1));
        return {address & mask, mask};
    }
    catch (const std::exception& e)
    {
        // Errors of both converters are rethrown with the helper's name and the whole argument, so
        // that the failing network can be found among many.
        throw std::runtime_error(
            fmt::format("{} function: '{}' is not a valid IPv4 network: {}", name, *text, e.what()));
    }
}
} // namespace

FilterOp opBuilderHelperIsIpv4(const Reference& targetField, const OpArgs& opArgs, const BuildCtxPtr& buildCtx)
{
    // ipVersion takes a plain function pointer, so this lambda must stay without captures; one
    // with captures would not convert.
    return ipVersion(
        targetField,
        opArgs,
        buildCtx,
        [](std::string_view text) { return base::utils::isIPv4(text); },
        "{} -> Failure: IP address is not IPv4");
}

FilterOp opBuilderHelperIsIpv6(const Reference& targetField, const OpArgs& opArgs, const BuildCtxPtr& buildCtx)
{
    // The builder also asserts that there are no arguments, so a term that passes any fails to
    // build.
    return ipVersion(
        targetField,
        opArgs,
        buildCtx,
        [](std::string_view text) { return base::utils::isIPv6(text); },
        "{} -> Failure: IP address is not IPv6");
}

// Accepts either family. The answer is false for private addresses and also for text that is no
// address at all, with separate trace texts for the two.
FilterOp opBuilderHelperPublicIP(const Reference& targetField, const OpArgs& opArgs, const BuildCtxPtr& buildCtx)
{
    utils::assertSize(opArgs, 0);
    const auto& name = buildCtx->context().opName;
    const bool trace = buildCtx->isTraceable();
    return [trace,
            pointer = pointerOf(targetField),
            success = detail::traceText(trace, "{} -> Success", name),
            notFound = detail::traceText(
                trace, "{} -> Failure: Target field '{}' not found or not a string", name, targetField.dotPath()),
            notPublic = detail::traceText(trace, "{} -> Failure: IP address is not public", name),
            invalid = detail::traceText(trace, "{} -> Failure: Not a valid IP address", name)](
               const Event& event) -> Result<bool>
    {
        const auto [status, text] = event->readStringView(pointer);
        if (status != json::Json::Found)
        {
            return detail::fail(false, trace, notFound);
        }
        // The family is found before the range is checked, so each private-range test sees text of
        // its own family. Text of neither family must return early: the flag would still be false
        // and the text would pass as public.
        bool isPrivate = false;
        if (base::utils::isIPv4(text))
        {
            isPrivate = base::utils::isPrivateIPv4(text);
        }
        else if (base::utils::isIPv6(text))
        {
            // IPv4-mapped forms count as public, whatever they map.
            isPrivate = base::utils::isPrivateIPv6(text);
        }
        else
        {
            return detail::fail(false, trace, invalid);
        }
        if (isPrivate)
        {
            return detail::fail(false, trace, notPublic);
        }
        return detail::succeed(true, trace, success);
    };
}

FilterOp opBuilderHelperIPCIDR(const Reference& targetField, const OpArgs& opArgs, const BuildCtxPtr& buildCtx)
{
    utils::assertSize(opArgs, 1, 150);
    // All arguments are asserted before the first one is converted, because networkOf casts
    // without a check.
    for (std::size_t i = 0; i < opArgs.size(); ++i)
    {
        utils::assertValue(opArgs, i);
    }
    const auto& name = buildCtx->context().opName;
    std::vector<std::pair<std::uint32_t, std::uint32_t>> networks;
    networks.reserve(opArgs.size());
    for (std::size_t i = 0; i < opArgs.size(); ++i)
    {
        // Positions in error messages count from 1, hence i + 1.
        networks.push_back(networkOf(opArgs[i], i + 1, name));
    }

    const bool trace = buildCtx->isTraceable();
    // The lambda takes over the vector, so the networks live as long as the filter and are not
    // parsed again.
    return [networks = std::move(networks),
            success = detail::traceText(trace, "[{}] -> Success", name),
            notFound =
                detail::traceText(trace, "[{}] -> Failure: Target field '{}' not found", name, targetField.dotPath()),
            notIPv4 = detail::traceText(trace, "[{}] -> Failure: IPv4 address ", name),
            outside = detail::traceText(trace, "[{}] -> Failure: IP address is not in any of the networks", name),
            trace,
            pointer = pointerOf(targetField)](const Event& event) -> Result<bool>
    {
        const auto [status, text] = event->readStringView(pointer);
        if (status != json::Json::Found)
        {
            return detail::fail(false, trace, notFound);
        }
        // The parse reports bad text through an empty optional, so an unsuitable target, an IPv6
        // text included, becomes a failed result and not an exception.
        const auto address = base::utils::parseIPv4(text);
        if (!address)
        {
            // The failure text contains the event's value and cannot be prepared in advance.
            // Returning early here avoids formatting it when nobody traces.
            if (!trace)
            {
                return base::result::makeFailure(false);
            }
            return base::result::makeFailure(
                false,
                notIPv4
                    + fmt::format("'{}' could not be converted to int: {}", text, base::utils::INVALID_IPV4_FORMAT));
        }
        for (const auto& [network, mask] : networks)
        {
            if ((*address & mask) == network)
            {
                return detail::succeed(true, trace, success);
            }
        }
        return detail::fail(false, trace, outside);
    };
}
} // namespace builder::builders::opfilter
