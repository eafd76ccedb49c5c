// readKeyFile of keyFile.cpp, private to the auth sources; keystore.cpp reloads with it.
#pragma once
// The client.keys reader the keystore reloads with.

#include <cstdint>
#include <cstdio>
#include <unordered_map>

#include <module_log/moduleLog.hpp>
#include <portald/auth/agentKeyEntry.hpp>

namespace portald::auth
{

/// The tag of every client.keys line.
const Log::LogFn& clientKeysLogger();

/// What one pass over client.keys produced.
struct KeyFileLoad
{
    std::unordered_map<std::uint32_t, AgentKeyEntry> table;
    std::int64_t loaded {0};  ///< agents entered with a usable key
    std::int64_t skipped {0}; ///< lines that could not be used
};

/// Reads client.keys line by line as the module takes it; false on a read error.
bool readKeyFile(std::FILE* file, KeyFileLoad& load);

} // namespace portald::auth
