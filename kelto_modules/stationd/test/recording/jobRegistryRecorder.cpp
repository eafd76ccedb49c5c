// A libjob_registry.so for tests: it keeps the start record's bytes and which host
// operations it was handed, in files of the current directory.
#include <cstdio>

#include <job_registry/jobRegistry.h>

extern "C" int job_registry_start(job_registry_log_fn, const job_registry_config_t* config,
                                  const job_registry_host_ops_t* ops)
{
    if (FILE* out = fopen("recorded_job_registry.bin", "wb"))
    {
        fwrite(config, 1, sizeof *config, out);
        fclose(out);
    }
    if (FILE* out = fopen("recorded_job_registry_ops.txt", "w"))
    {
        // The size rotation of a missing file rotates nothing.
        fprintf(out, "%d %d %d", ops->is_worker != nullptr && ops->free_json != nullptr,
                ops->rotate_log_size(0, 1, 1, 0), ops->rotate_log_size(0, 1, 1, 1));
        fclose(out);
    }
    return 0;
}

extern "C" void job_registry_stop(void)
{
}
