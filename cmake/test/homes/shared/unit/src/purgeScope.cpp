// Homes fixture: an auth.sock JSON member spelled where the socket is spoken, to be refused.
#include <socket_vocabulary/auth_vocabulary.h>

constexpr const char* kPurgeScope = "scope";
const char* purgeFunction = auth_vocabulary::kTokenPurge.name;
