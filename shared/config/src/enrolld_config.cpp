// The "auth" section read into the enrollment settings: values, refusals, time suffixes,
// cipher lists, and legacy enrollment following the legacy listener.
#include <config/enrolld_config.h>

#include <cJSON.h>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <string>

#include <config/mconf_config.h>
#include <config/tls13_ciphers.h>
#include <shared/debug_op.h>
#include <shared/paths.h>

namespace
{
char* dup_or_exit(const char* text)
{
    char* copy = strdup(text);
    if (copy == nullptr)
    {
        merror_exit(MEM_ERROR, errno, strerror(errno));
    }
    return copy;
}

void replace(char** field, const char* value)
{
    free(*field);
    *field = dup_or_exit(value);
}

const cJSON* member(const cJSON* object, const char* name)
{
    return object ? cJSON_GetObjectItemCaseSensitive(object, name) : nullptr;
}

template<typename Field>
void read_bool(const cJSON* section, const char* name, Field& field)
{
    field = static_cast<Field>(w_mconf_json_bool(member(section, name), field) != 0);
}

// Bit-fields cannot be bound to a reference.
#define TV_READ_BIT(section, name, field) (field) = w_mconf_json_bool(member(section, name), (field)) != 0
} // namespace

void w_enrolld_json_string(const cJSON* section, const char* key, char** field)
{
    const cJSON* item = member(section, key);
    if (!cJSON_IsString(item) || item->valuestring == nullptr)
    {
        return;
    }
    free(*field);
    *field = item->valuestring[0] != '\0' ? dup_or_exit(item->valuestring) : nullptr;
}

int w_enrolld_json_time(const cJSON* force, const char* name, int64_t* destination)
{
    const cJSON* item = member(force, name);
    if (item == nullptr)
    {
        return 0;
    }
    const int64_t seconds = w_mconf_json_time(item);
    if (seconds < 0)
    {
        merror("Invalid interval for '%s' option", name);
        return -1;
    }
    *destination = seconds;
    return 0;
}

int w_enrolld_validate_ciphers(const char* list)
{
    if (list == nullptr || *list == '\0')
    {
        return -1;
    }
    std::string copy(list);
    size_t pieces = 0;
    size_t start = 0;
    while (start <= copy.size())
    {
        size_t colon = copy.find(':', start);
        if (colon == std::string::npos)
        {
            colon = copy.size();
        }
        const std::string piece = copy.substr(start, colon - start);
        start = colon + 1;
        if (piece.empty())
        {
            continue;
        }
        if (!tv_is_tls13_cipher(piece.data(), piece.size()))
        {
            merror("Invalid TLS 1.3 cipher suite '%s' in 'ciphers' option", piece.c_str());
            return -1;
        }
        ++pieces;
    }
    if (pieces == 0)
    {
        merror("Invalid TLS 1.3 cipher suite list: '%s'", list);
        return -1;
    }
    return 0;
}

int Read_Enrolld_JSON(const cJSON* auth, enrolld_config_t* config)
{
    if (config == nullptr)
    {
        return -1;
    }
    config->port = 1515;
    config->use_source_ip = 0;
    config->purge = 0;
    config->use_password = 1;
    config->ssl_verify_host = 0;
    config->remote_enrollment = 1;
    config->legacy_enrollment = 1;
    config->force.enabled = 1;
    config->force.key_mismatch = 1;
    config->force.disconnected_time_enabled = 1;
    config->force.disconnected_time = 3600;
    config->force.after_registration_time = 3600;
    replace(&config->ciphers, "TLS_AES_256_GCM_SHA384:TLS_CHACHA20_POLY1305_SHA256:TLS_AES_128_GCM_SHA256");
    replace(&config->ssl_manager_cert, KELTO_PORTALD_CERT);
    replace(&config->ssl_manager_key, KELTO_PORTALD_KEY);
    if (auth == nullptr)
    {
        return 0;
    }

    if (const cJSON* disabled = member(auth, "disabled"); cJSON_IsBool(disabled))
    {
        config->disabled = cJSON_IsTrue(disabled) ? 1 : 0;
    }
    if (const cJSON* port = member(auth, "port"); cJSON_IsNumber(port))
    {
        // Range first: 65537 would otherwise be stored as port 1.
        int64_t value = 0;
        if (!w_mconf_json_integer(port, 1, 65535, &value))
        {
            w_mconf_json_invalid("port", port);
            return -1;
        }
        config->port = static_cast<uint16_t>(value);
    }
    read_bool(auth, "ipv6", config->ipv6);
    TV_READ_BIT(auth, "use_source_ip", config->use_source_ip);
    TV_READ_BIT(auth, "purge", config->purge);
    TV_READ_BIT(auth, "use_password", config->use_password);
    TV_READ_BIT(auth, "remote_enrollment", config->remote_enrollment);
    TV_READ_BIT(auth, "legacy_enrollment", config->legacy_enrollment);
    TV_READ_BIT(auth, "ssl_verify_host", config->ssl_verify_host);

    if (const cJSON* ciphers = member(auth, "ciphers");
        cJSON_IsString(ciphers) && ciphers->valuestring && ciphers->valuestring[0] != '\0')
    {
        if (w_enrolld_validate_ciphers(ciphers->valuestring) != 0)
        {
            return -1;
        }
        replace(&config->ciphers, ciphers->valuestring);
    }
    w_enrolld_json_string(auth, "ssl_agent_ca", &config->ssl_agent_ca);
    w_enrolld_json_string(auth, "ssl_manager_cert", &config->ssl_manager_cert);
    w_enrolld_json_string(auth, "ssl_manager_key", &config->ssl_manager_key);

    if (const cJSON* force = member(auth, "force"); cJSON_IsObject(force))
    {
        read_bool(force, "enabled", config->force.enabled);
        read_bool(force, "key_mismatch", config->force.key_mismatch);
        if (const cJSON* disconnected = member(force, "disconnected_time"); cJSON_IsObject(disconnected))
        {
            read_bool(disconnected, "enabled", config->force.disconnected_time_enabled);
            if (w_enrolld_json_time(disconnected, "value", &config->force.disconnected_time) != 0)
            {
                return -1;
            }
        }
        if (w_enrolld_json_time(force, "after_registration_time", &config->force.after_registration_time) != 0)
        {
            return -1;
        }
    }
    if (const cJSON* agents = member(auth, "agents"); cJSON_IsObject(agents))
    {
        read_bool(agents, "allow_higher_versions", config->allow_higher_versions);
    }
    return 0;
}

void w_enrolld_json_legacy_enabled(enrolld_config_t* config, const cJSON* auth, const cJSON* remote)
{
    if (config == nullptr || cJSON_IsBool(member(auth, "legacy_enrollment")))
    {
        return;
    }
    const cJSON* enabled = member(member(remote, "legacy"), "enabled");
    config->legacy_enrollment = cJSON_IsTrue(enabled) ? 1 : 0;
}

int w_parse_time_suffix(const char* text, int64_t* seconds)
{
    if (text == nullptr || seconds == nullptr)
    {
        return -1;
    }
    errno = 0;
    char* end = nullptr;
    const unsigned long long value = strtoull(text, &end, 0);
    if (value == ULLONG_MAX || end == text)
    {
        return -1;
    }
    unsigned long long unit = 0;
    switch (*end)
    {
        case '\0':
        case 's': unit = 1; break;
        case 'm': unit = 60; break;
        case 'h': unit = 3600; break;
        case 'd': unit = 86400; break;
        default: return -1;
    }
    if (value > static_cast<unsigned long long>(LLONG_MAX) / unit)
    {
        return -1;
    }
    *seconds = static_cast<int64_t>(value * unit);
    return 0;
}
