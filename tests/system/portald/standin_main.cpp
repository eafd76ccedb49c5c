// The daemon with a stand-in module: it does nothing but leave a mark of its
// start and stop in the home, so process tests see the order of the stop work.
#include <cstdio>

#include <portald/startup.h>

namespace
{
void mark(const char* path)
{
    if (FILE* file = fopen(path, "w"))
    {
        fclose(file);
    }
}

int initTls()
{
    return 0;
}
int validate(const portald_module_config_t*, char*, size_t)
{
    return 0;
}
int start(module_log_fn_t, const portald_module_config_t*)
{
    mark("var/run/module.started");
    return 0;
}
void stop()
{
    mark("var/run/module.stopped");
}
int signer(char*, size_t)
{
    return 0;
}
int matches()
{
    return -1;
}

const portald_module_ops_t kStandin {initTls, validate, start, stop, signer, matches};
} // namespace

int main(int argc, char** argv)
{
    return portald_main(argc, argv, &kStandin);
}
