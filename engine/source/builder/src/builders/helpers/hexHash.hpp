// Declares the hexadecimal and hash helpers for the helper registration.
#pragma once
#include "builders/types.hpp"

// Helpers that decode hexadecimal text or hash a string field.
namespace builder::builders
{
// decode_hex($field[, quoted]): raw ASCII bytes, or in the quoted mode text
// that may be hexadecimal-encoded UTF-8 or double-quoted, also inside arrays.
MapOp opBuilderHelperStringFromHexa(const OpArgs& args, const BuildCtxPtr& buildCtx);
// hex_to_int($field): a signed 64-bit number written in base 16.
MapOp opBuilderHelperHexToNumber(const OpArgs& args, const BuildCtxPtr& buildCtx);
// sha1($field): lower-case hexadecimal SHA-1 of the field's bytes.
MapOp opBuilderHelperHashSHA1(const OpArgs& args, const BuildCtxPtr& buildCtx);
} // namespace builder::builders
