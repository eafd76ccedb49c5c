// base::utils::hexOf, the one hex form of digests, keys and identifiers.
#pragma once
#include <span>
#include <string>
#include <string_view>

namespace base::utils
{
// Two lower-case hex digits per byte, high nibble first: digests, keys and
// identifiers everywhere are written in this one form.
std::string hexOf(std::span<const unsigned char> bytes);
std::string hexOf(std::string_view bytes);

// The same digits written to out (2 * bytes.size() characters, no terminator),
// for C buffers and for secrets that must not leave a copy on the heap.
void hexInto(std::span<const unsigned char> bytes, char* out);

// The bytes of exactly 2 * out.size() lower-case hex digits, written to out;
// false, with out zeroed, for any other text.
bool bytesOfHex(std::string_view hex, std::span<unsigned char> out);
} // namespace base::utils
