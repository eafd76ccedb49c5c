#pragma once
#include <cstdint>
#include <string>

namespace geo
{
// Lower-case hex, two digits per byte.
std::string bytesToHex(const uint8_t* bytes, uint32_t size);
} // namespace geo
