// The user and privilege calls of privsep_op.cpp, used at every daemon's start.
#pragma once
// Users, groups and privileges.
#include <grp.h>
#include <pwd.h>
#include <sys/types.h>

// Id of the named user or group; (uid_t)-1 or (gid_t)-1 when unknown.
uid_t Privsep_GetUser(const char* name);
gid_t Privsep_GetGroup(const char* name);

// Entry in the caller's record and buffer; NULL with errno the lookup's error (0: no such entry).
struct passwd* w_getpwnam(const char* name, struct passwd* pwd, char* buffer, size_t size);
struct passwd* w_getpwuid(uid_t uid, struct passwd* pwd, char* buffer, size_t size);
struct group* w_getgrnam(const char* name, struct group* grp, char* buffer, size_t size);
struct group* w_getgrgid(gid_t gid, struct group* grp, char* buffer, size_t size);

// 0 or -1 at the first failing call.
int Privsep_SetUser(uid_t uid);
int Privsep_SetGroup(gid_t gid);
int Privsep_Chroot(const char* path);
