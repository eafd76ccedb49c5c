#pragma once
// Users, groups and privileges.
#include <sys/types.h>

// Id of the named user or group; (uid_t)-1 or (gid_t)-1 when unknown.
uid_t Privsep_GetUser(const char* name);
gid_t Privsep_GetGroup(const char* name);
