// Homes fixture: socket words, functions, members, an answer member and a sync status declared
// in their home.
#pragma once
// The tree's socket vocabularies are held in common/socket_vocabulary here too.
inline constexpr const char* kUnitWord = "update-keepalive";
inline constexpr const char* kUnitFunction = "token_list";
inline constexpr const char* kUnitMember = "set_synced";
inline constexpr const char* kUnitClientMember = "register_ip";
inline constexpr const char* kUnitAuthMember = "embed_ca";
inline constexpr const char* kUnitStatus = "synced";
namespace kdb_vocabulary { inline constexpr const char* kUnitKey = "id"; }
namespace auth_vocabulary { inline constexpr const char* kUnitKey = "name"; }
inline constexpr const char* kUnitNever = "never_connected";
namespace connection_status { inline constexpr const char* kUnitUp = "active"; }
namespace answer_members { inline constexpr const char* kUnitHash = "group_hash"; }
