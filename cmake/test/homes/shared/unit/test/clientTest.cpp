#include <unit/client.h>

const char* expected = "queue/sockets/unit.sock";
