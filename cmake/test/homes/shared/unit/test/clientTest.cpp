// Homes fixture: a test that names a socket path, which tests may do.
#include <unit/client.h>

const char* expected = "queue/sockets/unit.sock";
