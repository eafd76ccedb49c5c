// Checks, before the module starts, that the HTTPS listener's certificate, key
// and CA files can be read, and ends the daemon with the fix when they cannot.
#include <portald/tls_files.h>

#include <cstdlib>

#include <unistd.h>

#include <shared/paths.h>
#include <portald/module_record.h>
#include <shared/debug_op.h>

// Holds the listener's settings, filled by w_portald_check_tls_files and kept at file level with
// the flag that tells it has been filled. The check reads the configuration first, then tests the
// certificate and key pair, then the CA for agent certificates if the verification mode needs one,
// and last the published CA. The first failure ends the process, so a later test can rely on the
// earlier ones having passed.
portald_module_config_t portald_module_record {};
// Turns true once the configuration has been read, before any file is tested. It therefore tells
// that the record is filled, not that the files are readable.
bool portald_module_record_checked = false;

namespace
{
// Stands in for an empty CA path only. The certificate and the key have no fallback, so an empty
// path for either counts as unreadable.
constexpr const char* kDefaultCa = KELTO_ROOT_CA;
// Starts with a space because it is appended through %s directly after the full stop of each
// message about the pair.
constexpr const char* kPairTail =
    " The pair is issued at installation and is never reissued at start: if the files are present, check that they "
    "are root:kelto-manager and mode 0640, since portald opens them after dropping privileges; otherwise provision "
    "portald.pem, portald-key.pem and root-ca.pem under /etc/kelto-manager/certs (see 'Credentials' in the "
    "installation guide).";

// An empty path is answered without asking the system. access() opens nothing and judges by the
// real user and group of the process at the time of the call. The path must not be null, as its
// first character is read at once.
bool readable(const char* path)
{
    return path[0] != '\0' && access(path, R_OK) == 0;
}

// Returns either the caller's pointer or the constant, so there is nothing to free and the result
// lasts as long as the record does.
const char* orDefault(const char* path)
{
    return path[0] != '\0' ? path : kDefaultCa;
}
} // namespace

void w_portald_check_tls_files(void)
{
    if (portald_module_https_config(&portald_module_record) != 0)
    {
        exit(1);
    }
    portald_module_record_checked = true;
    const portald_module_config_t& record = portald_module_record;
    const bool certificate = readable(record.certificate);
    const bool key = readable(record.key);
    // The double failure is tested first so that one message names both files. Were it placed
    // after the single tests, an operator would repair the certificate only to meet the key's
    // error at the next start.
    if (!certificate && !key)
    {
        merror_exit("Cannot start the HTTPS agent listener: the TLS certificate '%s' and private key '%s' are missing "
                    "or unreadable by the service user.%s",
                    record.certificate, record.key, kPairTail);
    }
    if (!certificate)
    {
        merror_exit("Cannot start the HTTPS agent listener: the TLS certificate '%s' is missing or unreadable by the "
                    "service user.%s",
                    record.certificate, kPairTail);
    }
    if (!key)
    {
        merror_exit("Cannot start the HTTPS agent listener: the TLS private key '%s' is missing or unreadable by the "
                    "service user.%s",
                    record.key, kPairTail);
    }
    // Only modes 1 and 2 need this CA. With any other value record.ca is not looked at, so a wrong
    // path there does not stop the start.
    if (record.verification_mode == 1 || record.verification_mode == 2)
    {
        const char* ca = orDefault(record.ca);
        if (access(ca, R_OK) != 0)
        {
            merror_exit("Cannot start the HTTPS agent listener: the CA certificate '%s', which verifies agent client "
                        "certificates, is missing or unreadable by the service user. remote.https.verification_mode "
                        "requires it: if the file is present, check that it is readable by the service user, since "
                        "portald opens it after dropping privileges; otherwise point remote.https.ca at the CA that "
                        "signs the agents' client certificates.",
                        ca);
        }
    }
    // Tested in every verification mode, unlike the CA above. When both paths are empty, both
    // tests look at the same default file.
    const char* published = orDefault(record.ca_certificate);
    if (access(published, R_OK) != 0)
    {
        merror_exit("Cannot start the HTTPS agent listener: the CA certificate '%s' that portald publishes on /cacerts "
                    "for agent enrollment is missing or unreadable by the service user. If the file is present, check "
                    "that it is readable by the service user, since portald opens it after dropping privileges; "
                    "otherwise provision it, or point remote.https.ca_certificate at the CA certificate 5.x agents "
                    "must trust (see 'Credentials' in the installation guide).",
                    published);
    }
}
