// The connection rule the control worker, the group scan and the version lookups share
// when they talk to the database daemon.
#include <portald/kdb_link/kdb_link.h>

#include <daemon_clients/keltodb_op.h>
#include <shared/debug_op.h>

bool rem_kdb_open(int* sock)
{
    if (*sock >= 0)
    {
        return true;
    }
    *sock = kdbc_connect_timeout(PORTALD_KDB_TIMEOUT);
    if (*sock < 0)
    {
        mdebug1("Unable to connect to socket '%s'.", KDB_LOCAL_SOCK);
        return false;
    }
    return true;
}

void rem_kdb_after(int* sock, bool succeeded)
{
    if (!succeeded)
    {
        kdbc_close(sock);
    }
}
