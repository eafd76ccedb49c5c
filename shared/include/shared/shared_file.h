// w_open_shared_file of shared_file.cpp, for portald's shared-file scan and senders.
#pragma once
// The one rule for reading a file that a shared tree (the group folders, the multigroup
// folders, the package folder) hands to agents: the tree serves only files that are its own.
#include <sys/stat.h>

// Opens path, which names a file below root ("root/..."), for reading. No symbolic link is
// followed on the way below root. With follow set, a final symbolic link is resolved once:
// its target (taken from the link's folder, or absolute) is walked below root the same way,
// without following any further link. The file reached must be regular, have exactly one
// link and be no credential file (client.keys and the like), so a hard link cannot carry
// another file in. Returns a close-on-exec, blocking descriptor with its fstat in *st, or -1
// with errno: ELOOP (a link on the way, or a final link without follow), EXDEV (a link or
// ".." leaving root), EINVAL (not a regular file, or path not below root), EMLINK (more than
// one link), EPERM (a credential file), or the error of the failing call.
int w_open_shared_file(const char* root, const char* path, int follow, struct stat* st);
