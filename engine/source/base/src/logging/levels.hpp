// The engine's log levels mapped to spdlog levels and to their names.
#pragma once
#include <array>
#include <cstddef>
#include <string_view>

#include <spdlog/common.h>

#include <base/logging/level.hpp>

namespace logging
{
// Turns a Level into its name or its spdlog level by using the value as an index, so the order of
// both tables must follow the Level values. Entry i means the same level in each: index 3 is
// "warning" and warn. getLevel goes the other way by searching kSpdlogLevels.
inline constexpr std::array<std::string_view, 7> kLevelNames {
    "trace", "debug", "info", "warning", "error", "critical", "off"};

inline constexpr std::array<spdlog::level::level_enum, 7> kSpdlogLevels {spdlog::level::trace,
                                                                         spdlog::level::debug,
                                                                         spdlog::level::info,
                                                                         spdlog::level::warn,
                                                                         spdlog::level::err,
                                                                         spdlog::level::critical,
                                                                         spdlog::level::off};

// std::out_of_range for a value outside the table.
inline spdlog::level::level_enum toSpdlog(Level level)
{
    // A negative value becomes a huge index in the cast, so at() rejects it too.
    return kSpdlogLevels.at(static_cast<size_t>(level));
}

// Throws as toSpdlog does; the view points at a literal and stays valid.
inline std::string_view levelName(Level level)
{
    return kLevelNames.at(static_cast<size_t>(level));
}
} // namespace logging
