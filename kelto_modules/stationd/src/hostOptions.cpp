// The station daemon's internal options, read and dumped.
#include <stationd/hostOptions.h>

#include <cJSON.h>

#include <string>

#include <shared/option_table.h>

namespace
{
constexpr const char* kSection = "kelto_modules";
km_host_options_t g_options {};

// The module options first, as the start reads them, then debug and
// rlimit_nofile, read on their own earlier; the last column is the place in the dump.
const w_option kOptions[] = {
    W_OPTION(km_host_options_t, task_nice, -20, 19, 10, 1),
    W_OPTION(km_host_options_t, max_eps, 1, 1000, 100, 2),
    W_OPTION(km_host_options_t, kill_timeout, 0, 3600, 10, 3),
    W_OPTION(km_host_options_t, socket_timeout, 1, 60, 1, 4),
    W_OPTION(km_host_options_t, unmask_credentials, 0, 1, 0, 5),
    W_OPTION(km_host_options_t, debug, 0, 2, 0, 6),
    W_OPTION(km_host_options_t, rlimit_nofile, 8192, 1048576, 65536, 0),
};
constexpr size_t kModuleOptions = 5;
const w_option& kDebug = kOptions[5];
const w_option& kRlimit = kOptions[6];
} // namespace

const km_host_options_t* km_host_options(void)
{
    return &g_options;
}

void km_read_debug_option(void)
{
    w_read_options(kSection, &kDebug, 1, &g_options);
}

void km_read_rlimit_option(void)
{
    w_read_options(kSection, &kRlimit, 1, &g_options);
}

void km_read_module_options(void)
{
    w_read_options(kSection, kOptions, kModuleOptions, &g_options);
}

cJSON* km_dump_internal_options(void)
{
    cJSON* root = cJSON_CreateObject();
    cJSON* options = cJSON_AddObjectToObject(root, "internal_options");
    const std::string prefix = std::string(kSection) + ".";
    w_dump_options(kOptions, sizeof(kOptions) / sizeof(kOptions[0]), &g_options, prefix.c_str(), options);
    return root;
}
