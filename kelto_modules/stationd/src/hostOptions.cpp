#include <stationd/hostOptions.h>

#include <cJSON.h>

#include <shared/validate_op.h>

namespace
{
constexpr const char* kSection = "kelto_modules";
km_host_options_t g_options {};
} // namespace

const km_host_options_t* km_host_options(void)
{
    return &g_options;
}

void km_read_debug_option(void)
{
    g_options.debug = getDefine_Int_default(kSection, "debug", 0, 2, 0);
}

void km_read_rlimit_option(void)
{
    g_options.rlimit_nofile = getDefine_Int_default(kSection, "rlimit_nofile", 8192, 1048576, 65536);
}

void km_read_module_options(void)
{
    g_options.task_nice = getDefine_Int_default(kSection, "task_nice", -20, 19, 10);
    g_options.max_eps = getDefine_Int_default(kSection, "max_eps", 1, 1000, 100);
    g_options.kill_timeout = getDefine_Int_default(kSection, "kill_timeout", 0, 3600, 10);
    g_options.socket_timeout = getDefine_Int_default(kSection, "socket_timeout", 1, 60, 1);
    g_options.unmask_credentials = getDefine_Int_default(kSection, "unmask_credentials", 0, 1, 0);
}

cJSON* km_dump_internal_options(void)
{
    cJSON* root = cJSON_CreateObject();
    cJSON* options = cJSON_AddObjectToObject(root, "internal_options");
    cJSON_AddNumberToObject(options, "kelto_modules.task_nice", g_options.task_nice);
    cJSON_AddNumberToObject(options, "kelto_modules.max_eps", g_options.max_eps);
    cJSON_AddNumberToObject(options, "kelto_modules.kill_timeout", g_options.kill_timeout);
    cJSON_AddNumberToObject(options, "kelto_modules.socket_timeout", g_options.socket_timeout);
    cJSON_AddNumberToObject(options, "kelto_modules.unmask_credentials", g_options.unmask_credentials);
    cJSON_AddNumberToObject(options, "kelto_modules.debug", g_options.debug);
    return root;
}
