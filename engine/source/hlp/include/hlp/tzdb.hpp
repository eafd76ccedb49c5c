// Declares the time-zone database set-up the engine runs at start, before any date parser.
#pragma once
#include <string>

namespace hlp
{
// Sets up the time-zone database of the date parser; call once at start-up,
// before any date parser is built. The date library reads the system database
// (/usr/share/zoneinfo): a different path, an auto-update or a forced version
// cannot be honoured and is logged, and the system database is used.
// Throws std::runtime_error when no database can be loaded.
void initTZDB(const std::string& path, bool autoUpdate, const std::string& forceVersion);
} // namespace hlp
