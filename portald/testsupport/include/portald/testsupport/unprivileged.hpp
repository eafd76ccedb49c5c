// holdsAsUnprivilegedUser of unprivileged.cpp, for file and socket mode tests.
#pragma once
// Permission checks as an unprivileged user, for tests of files and sockets
// whose modes must keep other users out.

#include <functional>

namespace portald::testsupport
{

// Runs the check in a child that dropped to user and group 65534 when the
// tests run as root (root passes every permission check), in this process
// otherwise; true when the check held.
bool holdsAsUnprivilegedUser(const std::function<bool()>& check);

} // namespace portald::testsupport
