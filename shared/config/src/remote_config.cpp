// The "remote" section read into the listener settings: the legacy and HTTPS listeners,
// ports, addresses, ciphers, rate limits and the agent version policy.
#include <config/remote_config.h>

#include <cJSON.h>
#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <strings.h>

#include <config/mconf_config.h>
#include <config/tls13_ciphers.h>
#include <shared/debug_op.h>
#include <shared/ip_op.h>

namespace
{
// Turns the parsed remote section into listener settings: legacy, https and agents in that order,
// then the defaults and warnings that depend on several options together. The readers write
// straight into the caller's config and stop at the first fatal value, so a -1 can leave it partly
// filled. Text fields are heap copies owned by the config and are freed when replaced, so on entry
// they must be null or heap pointers. Checks such as the prefix and cipher validators log their
// own error and return 0 for a good value, which lets the common string reader take them as
// callbacks.
constexpr size_t kIpText = 46;

// A null object gives null, so lookups can be chained without testing whether the parent exists.
const cJSON* member(const cJSON* object, const char* name)
{
    return object ? cJSON_GetObjectItemCaseSensitive(object, name) : nullptr;
}

char* dup_or_exit(const char* text)
{
    char* copy = strdup(text);
    if (copy == nullptr)
    {
        merror_exit(MEM_ERROR, errno, strerror(errno));
    }
    return copy;
}

// The value a refused number is shown with in an "%d" message.
int shown_int(const cJSON* item)
{
    const double v = item->valuedouble;
    // Clamped because casting a double outside the int range is undefined: 3000000000 is shown as
    // 2147483647.
    return v >= INT_MAX ? INT_MAX : (v <= INT_MIN ? INT_MIN : static_cast<int>(v));
}

// The field is written only on success. Port 0 is refused, which leaves 0 free to mean "not set"
// when Read_Remote_JSON fills in defaults.
int read_port(const cJSON* item, int32_t* field)
{
    int64_t value = 0;
    if (!w_mconf_json_integer(item, 1, 65535, &value))
    {
        merror("(1205): Invalid port number: '%d'.", shown_int(item));
        return -1;
    }
    *field = static_cast<int32_t>(value);
    return 0;
}

int read_legacy(const cJSON* legacy, remote_config_t* config)
{
    // A legacy object that does not mention enabled turns the listener on. The options below are
    // still checked when it is off, so a bad port fails the read even then.
    config->legacy_enabled = static_cast<uint8_t>(w_mconf_json_bool(member(legacy, "enabled"), 1));
    config->ca_delivery = static_cast<uint8_t>(w_mconf_json_bool(member(legacy, "ca_delivery"), 1));
    // The address and the closing time start afresh on every read, while port, protocol and queue
    // size keep their entry values when absent.
    free(config->local_ip);
    config->local_ip = nullptr;
    config->rids_closing_time = 300;

    if (const cJSON* port = member(legacy, "port"); cJSON_IsNumber(port) && read_port(port, &config->port) != 0)
    {
        return -1;
    }
    if (const cJSON* protocols = member(legacy, "protocol"); cJSON_IsArray(protocols))
    {
        // Names are gathered as bits, so TCP and UDP together set both and a repeated name changes
        // nothing.
        int flags = 0;
        const cJSON* element = nullptr;
        cJSON_ArrayForEach(element, protocols)
        {
            if (!cJSON_IsString(element) || element->valuestring == nullptr)
            {
                continue;
            }
            if (strcasecmp(element->valuestring, "TCP") == 0)
            {
                flags |= REMOTE_TCP;
            }
            else if (strcasecmp(element->valuestring, "UDP") == 0)
            {
                flags |= REMOTE_UDP;
            }
            else
            {
                mwarn("(9001): Ignored invalid value '%s' for '%s'.", element->valuestring, "protocol");
            }
        }
        // Reached with no bits for an empty array or one with only unknown entries. The listener
        // then gets TCP.
        if (flags == 0)
        {
            mwarn("(9000): Error getting protocol. Default value (%s) will be used.", "TCP");
            flags = REMOTE_TCP;
        }
        config->protocol = flags;
    }
    config->ipv6 = w_mconf_json_bool(member(legacy, "ipv6"), config->ipv6);

    if (const char* ip = w_json_nonempty_string(legacy, "local_ip"))
    {
        // Stored before the check, so the config owns the copy on the refusal path as well.
        config->local_ip = dup_or_exit(ip);
        if (TV_IsValidIP(ip, nullptr) != 1)
        {
            merror("(1237): Invalid ip address: '%s'.", ip);
            return -1;
        }
        // A colon marks an IPv6 address; an IPv4 address is kept as written.
        if (strchr(ip, ':') != nullptr)
        {
            // Never smaller than the text: an address with a zone or a padded prefix is longer
            // than its expanded form, and cut short it would lose its end.
            const size_t room = std::max(strlen(config->local_ip) + 1, kIpText + 1);
            // The address is expanded in its own buffer, so that buffer is grown first. It gets at
            // least 47 bytes, and a 50-character text gets 51.
            char* expanded = static_cast<char*>(realloc(config->local_ip, room));
            if (expanded == nullptr)
            {
                merror_exit(MEM_ERROR, errno, strerror(errno));
            }
            config->local_ip = expanded;
            TV_ExpandIPv6(config->local_ip, room);
        }
    }
    if (const cJSON* queue = member(legacy, "queue_size"); cJSON_IsNumber(queue))
    {
        int64_t value = 0;
        if (!w_mconf_json_integer(queue, 1, INT64_MAX, &value))
        {
            merror("Invalid value for option 'queue_size'");
            return -1;
        }
        config->queue_size = value;
    }
    if (const cJSON* closing = member(legacy, "rids_closing_time"))
    {
        const int64_t seconds = w_mconf_json_time(closing);
        // A bad time is not fatal here, unlike a bad port: 0 or an unreadable text logs a warning
        // and 300 is used.
        if (seconds < 1 || seconds > INT32_MAX)
        {
            char* printed = cJSON_PrintUnformatted(closing);
            mwarn("(9004): Invalid value '%s' in '%s' option. Default value will be used.", printed ? printed : "",
                  "rids_closing_time");
            free(printed);
            config->rids_closing_time = 300;
        }
        else
        {
            config->rids_closing_time = static_cast<int32_t>(seconds);
        }
    }
    if (const cJSON* overtake = member(legacy, "connection_overtake_time"); cJSON_IsNumber(overtake))
    {
        int64_t value = 0;
        // 0 is allowed. An out-of-range number such as 3601 keeps the value the config came in
        // with, which is also the one the warning prints.
        if (!w_mconf_json_integer(overtake, 0, 3600, &value))
        {
            mwarn("Invalid value for element '%s':'%d'. Setting to default value: '%d'.", "connection_overtake_time",
                  shown_int(overtake), config->connection_overtake_time);
        }
        else
        {
            config->connection_overtake_time = static_cast<int32_t>(value);
        }
    }
    return 0;
}

int read_https(const cJSON* https, remote_config_t* config)
{
    if (const cJSON* port = member(https, "port"); cJSON_IsNumber(port) && read_port(port, &config->https_port) != 0)
    {
        return -1;
    }
    // The string reader returns 1 for stored and 0 for nothing to store, so only a negative result
    // is a failure. The chain stops at the first one, and texts stored before it stay in the
    // config.
    if (w_portald_json_https_string(https, "bind_addr", 255, w_portald_json_valid_ip, &config->bind_addr) < 0 ||
        w_portald_json_https_string(https, "global_prefix", 255, w_portald_validate_global_prefix,
                                    &config->global_prefix) < 0 ||
        w_portald_json_https_string(https, "certificate", 511, nullptr, &config->certificate) < 0 ||
        w_portald_json_https_string(https, "key", 511, nullptr, &config->key) < 0 ||
        w_portald_json_https_string(https, "ca", 511, nullptr, &config->ca) < 0 ||
        w_portald_json_https_string(https, "ca_certificate", 511, nullptr, &config->ca_certificate) < 0)
    {
        return -1;
    }
    // A mode that is not a text is skipped, but an empty or unknown text is refused. When skipped,
    // the entry value stays, and Read_Remote_JSON later takes -1 as "not configured".
    if (const cJSON* mode = member(https, "verification_mode"); cJSON_IsString(mode))
    {
        const char* text = mode->valuestring ? mode->valuestring : "";
        if (strcasecmp(text, "none") == 0)
        {
            config->verification_mode = 0;
        }
        else if (strcasecmp(text, "certificate") == 0)
        {
            config->verification_mode = 1;
        }
        else if (strcasecmp(text, "full") == 0)
        {
            config->verification_mode = 2;
        }
        else
        {
            w_mconf_json_invalid("verification_mode", mode);
            return -1;
        }
    }
    // Cipher names are checked one by one; for groups only the length is.
    if (w_portald_json_https_string(https, "ciphers", 255, w_portald_validate_tls13_ciphers, &config->ciphers) < 0 ||
        w_portald_json_https_string(https, "groups", 255, nullptr, &config->groups) < 0)
    {
        return -1;
    }
    if (const cJSON* body = member(https, "max_body_size"))
    {
        const int64_t bytes = w_mconf_json_size(body);
        // Only an absent option is skipped: a wrong type reads as -1 and is refused together with
        // 0. "10M" is stored as 10485760.
        if (bytes < 1)
        {
            w_mconf_json_invalid("max_body_size", body);
            return -1;
        }
        config->max_body_size = bytes;
    }
    if (const cJSON* dual = member(https, "dual_stack"); cJSON_IsBool(dual))
    {
        config->dual_stack = cJSON_IsTrue(dual) ? 1 : 0;
    }
    if (w_portald_json_rate_limit(https, "enroll_rate_limit", &config->enroll_rate_limit) != 0 ||
        w_portald_json_rate_limit(https, "cacerts_rate_limit", &config->cacerts_rate_limit) != 0)
    {
        return -1;
    }
    return 0;
}
} // namespace

// Returns 1 when a copy was stored, 0 when the option is absent, empty or not a text, and -1 when
// it is refused. In the last two cases the field keeps its old value. The length is tested before
// the callback runs, and a null callback accepts any text that fits.
int w_portald_json_https_string(const cJSON* https, const char* name, size_t max_length, int (*check)(const char*),
                                char** field)
{
    const cJSON* item = member(https, name);
    if (!cJSON_IsString(item) || item->valuestring == nullptr || item->valuestring[0] == '\0')
    {
        return 0;
    }
    if (strlen(item->valuestring) > max_length)
    {
        merror("Value for 'remote.https.%s' exceeds the maximum length of %zu characters.", name, max_length);
        return -1;
    }
    if (check != nullptr && check(item->valuestring) != 0)
    {
        return -1;
    }
    // The old text is released only after the new one has passed its checks.
    free(*field);
    *field = dup_or_exit(item->valuestring);
    return 1;
}

// Translates TV_IsValidIP, where 1 means valid, into the callback convention where 0 means
// accepted.
int w_portald_json_valid_ip(const char* address)
{
    if (TV_IsValidIP(address, nullptr) == 1)
    {
        return 0;
    }
    merror("(1237): Invalid ip address: '%s'.", address ? address : "");
    return -1;
}

int w_portald_validate_tls13_ciphers(const char* list)
{
    if (list == nullptr || *list == '\0')
    {
        merror("Invalid 'remote.https.ciphers' option: expected TLS 1.3 cipher suite names.");
        return -1;
    }
    const char* start = list;
    for (;;)
    {
        // Walks the colon-separated names without copying them. For
        // TLS_AES_128_GCM_SHA256:TLS_AES_256_GCM_SHA384 the first colon is at offset 22, so the
        // first name has length 22 and the next starts at offset 23.
        const char* colon = strchr(start, ':');
        const size_t length = colon ? static_cast<size_t>(colon - start) : strlen(start);
        // Catches a leading, doubled or trailing colon. After "X:" the start points at the
        // terminator, so the length is 0.
        if (length == 0)
        {
            merror("Invalid 'remote.https.ciphers' option: '%s' has an empty cipher suite name.", list);
            return -1;
        }
        if (!tv_is_tls13_cipher(start, length))
        {
            // The precision limits the output to this one name, which ends at a colon and not at a
            // terminator.
            merror("Invalid TLS 1.3 cipher suite '%.*s' in the 'remote.https.ciphers' option.", static_cast<int>(length),
                   start);
            return -1;
        }
        if (colon == nullptr)
        {
            return 0;
        }
        start = colon + 1;
    }
}

int w_portald_validate_global_prefix(const char* prefix)
{
    if (prefix == nullptr || *prefix == '\0')
    {
        merror("Invalid 'remote.https.global_prefix' option: the value cannot be empty.");
        return -1;
    }
    if (prefix[0] != '/')
    {
        merror("Invalid 'remote.https.global_prefix' option: '%s' must start with '/'.", prefix);
        return -1;
    }
    for (const char* c = prefix; *c; ++c)
    {
        // The ranges are spelled out, so the result does not depend on the locale. The percent
        // sign is not among them, so an encoded form such as %2e%2e is refused here.
        const bool allowed = (*c >= 'A' && *c <= 'Z') || (*c >= 'a' && *c <= 'z') || (*c >= '0' && *c <= '9') ||
                             *c == '.' || *c == '_' || *c == '~' || *c == '-' || *c == '/';
        if (!allowed)
        {
            merror("Invalid character '%c' in the 'remote.https.global_prefix' option: allowed characters are A-Z, "
                   "a-z, 0-9, '.', '_', '~', '-' and '/'.",
                   *c);
            return -1;
        }
    }
    // Must look at the whole text, because the segment loop below passes over empty segments
    // silently.
    if (strstr(prefix, "//") != nullptr)
    {
        merror("Invalid 'remote.https.global_prefix' option: '%s' contains an empty path segment ('//').", prefix);
        return -1;
    }
    // Compares whole segments only: "/api/../x" is refused at its second segment, while "/v1.0"
    // and "/..." pass. A lone "/" or a trailing slash ends the loop without an error.
    for (const char* segment = prefix + 1; segment != nullptr && *segment != '\0';)
    {
        const char* slash = strchr(segment, '/');
        const size_t length = slash ? static_cast<size_t>(slash - segment) : strlen(segment);
        if ((length == 1 && segment[0] == '.') || (length == 2 && segment[0] == '.' && segment[1] == '.'))
        {
            merror("Invalid 'remote.https.global_prefix' option: '%s' contains a '.' or '..' path segment.", prefix);
            return -1;
        }
        segment = slash ? slash + 1 : nullptr;
    }
    return 0;
}

int w_portald_json_rate_limit(const cJSON* https, const char* name, int32_t* field)
{
    const cJSON* item = member(https, name);
    if (item == nullptr)
    {
        return 0;
    }
    int64_t value = 0;
    // 0 is a valid limit. A text or JSON null is refused and not skipped, because only an absent
    // member returned above.
    if (!w_mconf_json_integer(item, 0, 100000, &value))
    {
        w_mconf_json_invalid(name, item);
        return -1;
    }
    *field = static_cast<int32_t>(value);
    return 0;
}

// A null section is accepted: the lookups then give null and the legacy listener ends up off.
int Read_Remote_JSON(const cJSON* remote, remote_config_t* config)
{
    if (config == nullptr)
    {
        return -1;
    }
    const cJSON* legacy = member(remote, "legacy");
    const cJSON* https = member(remote, "https");
    const cJSON* agents = member(remote, "agents");
    // Set before the legacy block is read, so a section without that block means the listener is
    // off, while a block without enabled means it is on.
    config->legacy_enabled = 0;
    config->ca_delivery = 1;

    if (cJSON_IsObject(legacy) && read_legacy(legacy, config) != 0)
    {
        return -1;
    }
    if (cJSON_IsObject(https) && read_https(https, config) != 0)
    {
        return -1;
    }
    if (cJSON_IsObject(agents))
    {
        config->allow_higher_versions =
            static_cast<uint8_t>(w_mconf_json_bool(member(agents, "allow_higher_versions"), config->allow_higher_versions));
    }

    // Defaults wait until the reading is done, since only then does 0 or null show that neither
    // the caller nor the section gave a value.
    if (config->legacy_enabled)
    {
        if (config->port == 0)
        {
            config->port = 1514;
        }
        if (config->protocol == 0)
        {
            config->protocol = REMOTE_TCP;
        }
        // With ipv6 on, the address stays null and is not replaced by the IPv4 wildcard.
        if (config->local_ip == nullptr && !config->ipv6)
        {
            config->local_ip = dup_or_exit("0.0.0.0");
        }
    }
    else
    {
        // Clears what the caller passed in as well as what the legacy block set, so a disabled
        // listener never carries a port, protocol or address.
        config->protocol = 0;
        config->port = 0;
        free(config->local_ip);
        config->local_ip = nullptr;
    }
    const char* upgrade_warning =
        "The 'remote.https.verification_mode' is not 'none'; remote upgrades to v5.0.0 or newer will be rejected "
        "unless the upgrade request sets 'force_upgrade' (repository path only -- the custom-KPK path cannot be "
        "forced).";
    // -1 has to come from the caller, as nothing here sets it. An explicit "none" is 0, so a
    // configured ca then neither changes the mode nor logs a warning.
    if (config->ca != nullptr && config->verification_mode == -1)
    {
        mwarn("The 'remote.https.ca' option is configured but 'verification_mode' is not; defaulting "
              "'verification_mode' to 'certificate'.");
        config->verification_mode = 1;
        mwarn("%s", upgrade_warning);
    }
    else if (config->verification_mode == 1 || config->verification_mode == 2)
    {
        mwarn("%s", upgrade_warning);
    }
    if (config->dual_stack && (config->bind_addr == nullptr || strchr(config->bind_addr, ':') == nullptr))
    {
        mwarn("The 'remote.https.dual_stack' option only applies to an IPv6 'bind_addr'; ignoring it.");
    }
    return 0;
}
