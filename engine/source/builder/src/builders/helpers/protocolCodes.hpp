// Declares the protocol and syslog code helpers for the helper registration.
#pragma once
#include "builders/types.hpp"

// Helpers that translate IANA protocol and syslog priority codes.
namespace builder::builders
{
// iana_protocol_name($field): 0..255 (number or decimal text) to its keyword.
MapOp opBuilderHelperIanaProtocolNumberToName(const OpArgs& args, const BuildCtxPtr& buildCtx);
// iana_protocol_number($field): a keyword to its number as decimal text.
MapOp opBuilderHelperIanaProtocolNameToNumber(const OpArgs& args, const BuildCtxPtr& buildCtx);
// syslog_facility / syslog_severity($priority): {"code", "name"} of 0..191.
MapOp opBuilderHelperSyslogExtractFacility(const OpArgs& args, const BuildCtxPtr& buildCtx);
MapOp opBuilderHelperSyslogExtractSeverity(const OpArgs& args, const BuildCtxPtr& buildCtx);
} // namespace builder::builders
