// The system CA bundle the package repository's HTTPS client looks for.
#include <sys/stat.h>

#include <system_ca_bundles/system_ca_bundles.h>
#include <job_registry/jobRegistry.h>

extern "C" const char* const tv_ca_bundle_candidates[] = {KELTO_SYSTEM_CA_BUNDLES, nullptr};

extern "C" const char* tv_find_ca_bundle(const char* const* candidates)
{
    for (const char* const* candidate = candidates != nullptr ? candidates : tv_ca_bundle_candidates; *candidate != nullptr;
         ++candidate)
    {
        struct stat status {};
        if (::stat(*candidate, &status) == 0)
        {
            return *candidate;
        }
    }
    return nullptr;
}
