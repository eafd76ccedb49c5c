// The unlisted agents of unlisted_agents.cpp, for the key writer, the add, the rotation and the removal.
#pragma once
// Agents the database holds and client.keys does not list, kept because a start
// found client.keys missing or empty (the keys-file-lost mark). They still hold
// their ids and names: no enrollment takes them, a removal of one is applied,
// and one that rotates its credentials is listed again. Guarded by the key
// table lock.
#include <string>
#include <vector>

struct enrolld_unlisted_t
{
    std::string id;
    std::string name;
    std::string address;
};

// Writer open and reset: none kept until the database lists them (with the mark,
// once it answers; enrollments until then are not held to them).
void enrolld_unlisted_begin(void);
// The kept agents, as the database listed them.
void enrolld_unlisted_list(std::vector<enrolld_unlisted_t> agents);
// True when a kept agent other than except_id (may be null) holds the name.
bool enrolld_unlisted_holds_name(const char* name, const char* except_id);
bool enrolld_unlisted_holds_id(const char* id);
// The agent taken out of the kept ones; false when none has that id.
bool enrolld_unlisted_take(const char* id, enrolld_unlisted_t* out);
// An agent taken out, kept again (its change was taken back).
void enrolld_unlisted_put_back(const enrolld_unlisted_t& agent);
