// becomeRootOfOwnUserNamespace of userNamespace.cpp, for tests that need mounts.
#pragma once
// For a user without the right to mount: root of a user namespace of its own,
// as `unshare -r` makes it, where a private mount namespace may follow. Root
// stays as it is. Call it while the process has a single thread.
#include <string>

namespace portald::testsupport
{
// Empty on success, else why the namespace could not be had.
std::string becomeRootOfOwnUserNamespace();
} // namespace portald::testsupport
