// One kdb.sock payload at a time through the text protocol and the JSON
// commands, on a real global database in a scratch home.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <unistd.h>

#include <kelto_db/kdb_daemon.h>
#include <kelto_db/kdb_db.h>
#include <kelto_db/kdb_protocol.h>

namespace
{
bool prepareHome()
{
    char pattern[] = "/tmp/kdb-fuzz-XXXXXX";
    const char* home = mkdtemp(pattern);
    if (!home || chdir(home) != 0)
    {
        abort();
    }
    std::filesystem::create_directories("queue/db");
    std::filesystem::create_directories("backup/db");
    kdb_pool_init();
    return true;
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const bool ready = prepareHome();
    (void)ready;
    if (size > KDB_MAX_REQUEST)
    {
        return 0;
    }
    std::string request(reinterpret_cast<const char*>(data), size);
    request.push_back('\0');
    static char answer[KDB_ANSWER_SIZE];
    if (request[0] == '{')
    {
        kdb_json_command(request.c_str(), answer);
    }
    else
    {
        kdb_parse(request.data(), answer, -1);
    }
    return 0;
}
