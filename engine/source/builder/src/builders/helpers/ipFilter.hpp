// Declares the IP address filters for the filter registration.
#pragma once
#include "builders/types.hpp"

// Tests of a target holding an IP address text: "is_ipv4", "is_ipv6",
// "is_public_ip" and "in_cidr".
namespace builder::builders::opfilter
{
FilterOp opBuilderHelperIsIpv4(const Reference& targetField, const OpArgs& opArgs, const BuildCtxPtr& buildCtx);
FilterOp opBuilderHelperIsIpv6(const Reference& targetField, const OpArgs& opArgs, const BuildCtxPtr& buildCtx);

// Outside 10/8, 172.16/12, 192.168/16, 127/8, ::1, fe80::/10 and fc00::/7.
FilterOp opBuilderHelperPublicIP(const Reference& targetField, const OpArgs& opArgs, const BuildCtxPtr& buildCtx);

// in_cidr("a.b.c.d/nn", ...): the IPv4 target lies in one of up to 150
// networks (prefix length or dotted mask; host bits dropped).
FilterOp opBuilderHelperIPCIDR(const Reference& targetField, const OpArgs& opArgs, const BuildCtxPtr& buildCtx);
} // namespace builder::builders::opfilter
