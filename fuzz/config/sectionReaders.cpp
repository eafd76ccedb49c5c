// Sections reach the readers as JSON from the configuration file.
#include <cJSON.h>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include <config/enrolld_config.h>
#include <config/remote_config.h>

// Parses the input as JSON and hands the same section to the enrolment and remote readers, then
// frees what they allocated.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // The copy adds the terminating null that cJSON_Parse needs; a null byte inside the input ends
    // the text early.
    const std::string text(reinterpret_cast<const char*>(data), size);
    cJSON* section = cJSON_Parse(text.c_str());
    if (section == nullptr)
    {
        return 0;
    }
    enrolld_config_t auth {};
    Read_Enrolld_JSON(section, &auth);
    w_enrolld_json_legacy_enabled(&auth, section, section);
    // Both structs start zeroed, so a string never set is null, which free accepts.
    for (char* s : {auth.ciphers, auth.ssl_agent_ca, auth.ssl_manager_cert, auth.ssl_manager_key})
    {
        free(s);
    }
    remote_config_t remote {};
    remote.verification_mode = -1;
    // A refused section stops the reader before it settles the listener's defaults.
    if (Read_Remote_JSON(section, &remote) == 0 && remote.legacy_enabled && (remote.port < 1 || remote.port > 65535))
    {
        abort();
    }
    for (char* s : {remote.local_ip, remote.bind_addr, remote.global_prefix, remote.certificate, remote.key, remote.ca,
                    remote.ca_certificate, remote.ciphers, remote.groups})
    {
        free(s);
    }
    // Deleted last, since both readers use the section.
    cJSON_Delete(section);
    return 0;
}
