// Fills the module configuration record from the "portald" internal options,
// the remote section and the enrollment settings; startup and the TLS file check
// read it before the module library gets it.
#include <portald/module_record.h>

#include <cstdlib>
#include <cstring>

#include <cjson/cJSON.h>

#include <config/enrolld_config.h>
#include <config/mconf_config.h>
#include <portald/config.h>
#include <portald/daemon_config/settings.h>
#include <shared/debug_op.h>
#include <shared/option_table.h>

namespace
{
using Record = portald_module_config_t;

// Every option the record takes from the section, as the read goes: the HTTPS part up to
// the body sizes, then after the enrollment settings the enrollment daemon's, then the control part.
const w_option kOptions[] = {
    W_OPTION(Record, http_io_threads, 0, 64, 0, 0),
    W_OPTION(Record, http_worker_threads, 0, 256, 0, 0),
    W_OPTION(Record, http_read_timeout, 1, 300, 10, 0),
    W_OPTION(Record, http_write_timeout, 1, 300, 10, 0),
    W_OPTION(Record, http_request_timeout, 1, 600, 30, 0),
    W_OPTION(Record, http_idle_timeout, 1, 3600, 75, 0),
    W_OPTION(Record, http_max_url_size, 1, 65536, 2048, 0),
    W_OPTION(Record, http_max_header_name_size, 1, 8192, 256, 0),
    W_OPTION(Record, http_max_header_value_size, 1, 65536, 8192, 0),
    W_OPTION(Record, http_max_header_count, 1, 1024, 64, 0),
    W_OPTION(Record, http_max_pipelined_requests, 1, 64, 4, 0),
    W_OPTION(Record, http_concurrent_accepts, 0, 64, 0, 0),
    W_OPTION(Record, http_buffer_size, 1, 1048576, 8192, 0),
    W_OPTION(Record, http_stream_chunk_size, 4096, 1048576, 65536, 0),
    W_OPTION(Record, http_content_encoding_enabled, 0, 1, 1, 0),
    W_OPTION(Record, max_inflight_bytes, 1048576, 1073741824, 268435456, 0),
    W_OPTION(Record, max_parallel_connections, 0, 65536, 0, 0),
    W_OPTION(Record, max_handshakes_per_source, 0, 65536, 32, 0),
    W_OPTION(Record, max_deferred_requests, 1, 65536, 128, 0),
    W_OPTION(Record, max_requests_per_agent, 1, 65536, 6, 0),
    W_OPTION(Record, max_inflight_bytes_per_agent, 0, 1073741824, 0, 0),
    W_OPTION(Record, downstream_connect_timeout, 1, 60, 2, 0),
    W_OPTION(Record, downstream_write_timeout, 1, 300, 5, 0),
    W_OPTION(Record, downstream_response_timeout, 1, 300, 5, 0),
    W_OPTION(Record, downstream_stateful_response_timeout, 1, 3600, 20, 0),
    W_OPTION(Record, downstream_stateful_retry_after, 0, 3600, 20, 0),
    W_OPTION(Record, downstream_io_threads, 0, 256, 0, 0),
    W_OPTION(Record, downstream_post_process_threads, 0, 256, 0, 0),
    W_OPTION(Record, downstream_max_response_body_size, 1048576, 67108864, 10485760, 0),
    W_OPTION(Record, jwt_max_age, 1, 43200, 60, 0),
    W_OPTION(Record, jwt_clock_skew, 0, 43200, 30, 0),
    W_OPTION(Record, auth_max_body_size, 1048576, 67108864, 5242880, 0),
    W_OPTION(Record, auth_max_decoded_body_size, 1048576, 1073741824, 33554432, 0),
    // After the enrollment settings.
    W_OPTION(Record, enroll_password_refresh_interval, 1, 3600, 10, 0),
    W_OPTION(Record, enrolld_connect_timeout, 1, 60, 2, 0),
    W_OPTION(Record, enrolld_response_timeout, 0, 120, 0, 0),
    W_OPTION(Record, enrolld_max_queue_size, 1, 65536, 256, 0),
    W_OPTION(Record, enrolld_worker_threads, 1, 32, 8, 0),
    // The control part.
    W_OPTION(Record, control_groups_refresh_interval, 1, 3600, 1, 0),
    W_OPTION(Record, control_kdb_request_connections, 1, 64, 4, 0),
    W_OPTION(Record, control_kdb_roundtrip_deadline, 100, 30000, 5000, 0),
    W_OPTION(Record, control_kdb_max_queue_size, 100, 1000000, 10000, 0),
    W_OPTION(Record, control_tm_concurrency, 1, 64, 4, 0),
    W_OPTION(Record, control_tm_deadline, 100, 30000, 2000, 0),
    W_OPTION(Record, control_tm_max_queue_size, 100, 1000000, 10000, 0),
    W_OPTION(Record, control_keepalive_throttle, 1, 3600, 60, 0),
    W_OPTION(Record, vd_scan_read_timeout, 1, 300, 5, 0),
    W_OPTION(Record, vd_scan_write_timeout, 1, 300, 5, 0),
};
constexpr size_t kOptionCount = sizeof(kOptions) / sizeof(kOptions[0]);
// Where the enrollment daemon's rows and the control rows begin in kOptions.
constexpr size_t kEnrolldRow = 33;
constexpr size_t kControlRow = 38;

template<size_t N>
bool copyText(char (&field)[N], const char* value, const char* name)
{
    if (value == nullptr)
    {
        return true;
    }
    const size_t length = strlen(value);
    if (length >= N)
    {
        merror("The value of '%s' is %zu characters long; at most %zu fit. Shorten it.", name, length, N - 1);
        return false;
    }
    memcpy(field, value, length + 1);
    return true;
}

void readEnrollment(portald_module_config_t* record)
{
    cJSON* auth = w_mconf_get_section("auth");
    if (auth == nullptr)
    {
        return;
    }
    enrolld_config_t enrollment {};
    if (Read_Enrolld_JSON(auth, &enrollment) == 0)
    {
        record->https_enrollment_enabled = !enrollment.disabled && enrollment.remote_enrollment;
        record->enroll_use_password = enrollment.use_password != 0;
        record->enroll_use_source_ip = enrollment.use_source_ip != 0;
        record->enroll_allow_higher_versions = enrollment.allow_higher_versions != 0;
    }
    free(enrollment.ciphers);
    free(enrollment.ssl_agent_ca);
    free(enrollment.ssl_manager_cert);
    free(enrollment.ssl_manager_key);
    cJSON_Delete(auth);
}

cJSON* limitsJson()
{
    const agent_limits_t& l = portald_agent_limits;
    cJSON* root = cJSON_CreateObject();
    cJSON* fim = cJSON_AddObjectToObject(root, "fim");
    cJSON* sys = cJSON_AddObjectToObject(root, "syscollector");
    cJSON* sca = cJSON_AddObjectToObject(root, "sca");
    if (fim == nullptr || sys == nullptr || sca == nullptr)
    {
        cJSON_Delete(root);
        return nullptr;
    }
    cJSON_AddNumberToObject(fim, "file", l.fim.file_limit);
    cJSON_AddNumberToObject(fim, "registry_key", l.fim.registry_key_limit);
    cJSON_AddNumberToObject(fim, "registry_value", l.fim.registry_value_limit);
    const agent_limits_syscollector_t& s = l.syscollector;
    cJSON_AddNumberToObject(sys, "hotfixes", s.hotfixes_limit);
    cJSON_AddNumberToObject(sys, "packages", s.packages_limit);
    cJSON_AddNumberToObject(sys, "processes", s.processes_limit);
    cJSON_AddNumberToObject(sys, "ports", s.ports_limit);
    cJSON_AddNumberToObject(sys, "network_iface", s.network_iface_limit);
    cJSON_AddNumberToObject(sys, "network_protocol", s.network_protocol_limit);
    cJSON_AddNumberToObject(sys, "network_address", s.network_address_limit);
    cJSON_AddNumberToObject(sys, "hardware", s.hardware_limit);
    cJSON_AddNumberToObject(sys, "os_info", s.os_info_limit);
    cJSON_AddNumberToObject(sys, "users", s.users_limit);
    cJSON_AddNumberToObject(sys, "groups", s.groups_limit);
    cJSON_AddNumberToObject(sys, "services", s.services_limit);
    cJSON_AddNumberToObject(sys, "browser_extensions", s.browser_extensions_limit);
    cJSON_AddNumberToObject(sca, "checks", l.sca.checks_limit);
    return root;
}
} // namespace

int portald_module_https_config(portald_module_config_t* record)
{
    memset(record, 0, sizeof(*record));
    const remote_config_t& remote = portald_remote;
    record->https_port = remote.https_port;
    record->cluster_worker = portald_worker_node != 0;
    w_read_options("portald", kOptions, kEnrolldRow, record);
    if (record->auth_max_decoded_body_size < record->auth_max_body_size)
    {
        mwarn("'portald.auth_max_decoded_body_size' (%lld) is below 'portald.auth_max_body_size' (%lld); using %lld.",
              static_cast<long long>(record->auth_max_decoded_body_size),
              static_cast<long long>(record->auth_max_body_size), static_cast<long long>(record->auth_max_body_size));
        record->auth_max_decoded_body_size = record->auth_max_body_size;
    }
    readEnrollment(record);
    w_read_options("portald", kOptions + kEnrolldRow, kControlRow - kEnrolldRow, record);
    record->max_handshakes_per_source_set = 1;
    record->jwt_clock_skew_set = 1;
    record->rate_limits_set = 1;
    record->keyupdate_interval = portald_options.keyupdate_interval;
    record->verification_mode = remote.verification_mode;
    record->max_body_size = remote.max_body_size;
    record->dual_stack = static_cast<uint32_t>(remote.dual_stack);
    record->enroll_rate_limit = remote.enroll_rate_limit;
    record->cacerts_rate_limit = remote.cacerts_rate_limit;
    const bool fits = copyText(record->bind_addr, remote.bind_addr, "remote.https.bind_addr")
                      && copyText(record->global_prefix, remote.global_prefix, "remote.https.global_prefix")
                      && copyText(record->certificate, remote.certificate, "remote.https.certificate")
                      && copyText(record->key, remote.key, "remote.https.key")
                      && copyText(record->ca, remote.ca, "remote.https.ca")
                      && copyText(record->ca_certificate, remote.ca_certificate, "remote.https.ca_certificate")
                      && copyText(record->ciphers, remote.ciphers, "remote.https.ciphers")
                      && copyText(record->groups, remote.groups, "remote.https.groups");
    if (!fits)
    {
        return -1;
    }
    if (remote.max_body_size >= 1 && remote.max_body_size <= record->auth_max_body_size)
    {
        mwarn("'remote.https.max_body_size' (%ld bytes) is not above 'portald.auth_max_body_size' (%lld bytes): an "
              "agent request between the two is closed with no answer instead of being refused with 413, and the "
              "agent keeps resending it. Set 'remote.https.max_body_size' above %lld bytes.",
              static_cast<long>(remote.max_body_size), static_cast<long long>(record->auth_max_body_size),
              static_cast<long long>(record->auth_max_body_size));
    }
    return 0;
}

void portald_module_control_config(portald_module_config_t* record)
{
    copyText(record->manager_version, PORTALD_MANAGER_VERSION, "manager version");
    record->allow_higher_versions = portald_remote.allow_higher_versions != 0;
    w_read_options("portald", kOptions + kControlRow, kOptionCount - kControlRow, record);
    const long disconnection = static_cast<long>(portald_remote.agents_disconnection_time);
    if (record->control_keepalive_throttle >= disconnection / 2)
    {
        mwarn("'portald.control_keepalive_throttle' (%d s) is at or above half of <agents_disconnection_time> (%ld "
              "s): once the throttle plus the agent's notify interval crosses the threshold, agents that are "
              "answering normally are marked disconnected. Keep it below half.",
              record->control_keepalive_throttle, disconnection);
    }
    cJSON* limits = limitsJson();
    char* text = limits != nullptr ? cJSON_PrintUnformatted(limits) : nullptr;
    if (text == nullptr || !copyText(record->agent_limits, text, "agent limits"))
    {
        copyText(record->agent_limits, "{}", "agent limits");
    }
    cJSON_free(text);
    cJSON_Delete(limits);
}
