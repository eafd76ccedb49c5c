// The per-event deep copy of a value that avoids the library's document stack.
#pragma once
#include <rapidjson/document.h>

namespace json
{
// A deep copy built member by member, every string copied into the allocator:
// the library's own copy of an object or an array goes through a document with
// a heap stack, and this runs per event.
rapidjson::Value copyOf(const rapidjson::Value& source, rapidjson::Value::AllocatorType& allocator);
} // namespace json
