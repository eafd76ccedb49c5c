// Declares the network flow helpers for the helper registration.
#pragma once
#include "builders/types.hpp"

// Helpers that derive facts about a network flow.
namespace builder::builders
{
// community_id($src.ip, $dst.ip, $src.port, $dst.port, protocol | $protocol).
MapOp opBuilderHelperNetworkCommunityId(const OpArgs& args, const BuildCtxPtr& buildCtx);
// ip_version($address): "IPv4" or "IPv6".
MapOp opBuilderHelperIPVersionFromIPStr(const OpArgs& args, const BuildCtxPtr& buildCtx);
} // namespace builder::builders
