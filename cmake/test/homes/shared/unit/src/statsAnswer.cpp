// Not a request: answers "sql", reads the "backup" key and names "token_create" and
// "get-all-agents" only here, in a comment.
#include <string>

std::string statsAnswer()
{
    return R"({"db":{"sql":1},"backup":{"enabled":"yes"},"operation":"get"})";
}

// The CA's name on the agent, and a hint that names the configuration file.
const char* kUpgradeCa = "root-ca.pem";
const char* kHint = "point <indexer> of /etc/kelto-manager/kelto-manager.conf at it";
