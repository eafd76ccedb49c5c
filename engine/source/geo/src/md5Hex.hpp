// Declares the MD5 hex digest the geo manager checks database downloads with.
#pragma once
#include <string>

namespace geo
{
// MD5 of the bytes as 32 lower-case hex digits; empty when it cannot be computed.
std::string md5Hex(const std::string& content);
} // namespace geo
