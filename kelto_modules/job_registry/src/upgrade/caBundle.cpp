#include <sys/stat.h>

#include <job_registry/jobRegistry.h>

extern "C" const char* const tv_ca_bundle_candidates[] = {"/etc/ssl/certs/ca-certificates.crt",
                                                         "/etc/pki/tls/certs/ca-bundle.crt",
                                                         "/etc/pki/ca-trust/extracted/pem/tls-ca-bundle.pem",
                                                         "/etc/ssl/ca-bundle.pem",
                                                         "/var/lib/ca-certificates/ca-bundle.pem",
                                                         "/usr/share/ssl/certs/ca-bundle.crt",
                                                         "/usr/local/share/certs/ca-root-nss.crt",
                                                         "/etc/ssl/cert.pem",
                                                         nullptr};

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
