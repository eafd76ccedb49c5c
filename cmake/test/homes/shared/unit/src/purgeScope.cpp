#include <socket_vocabulary/auth_vocabulary.h>

constexpr const char* kPurgeScope = "scope";
const char* purgeFunction = auth_vocabulary::kTokenPurge.name;
