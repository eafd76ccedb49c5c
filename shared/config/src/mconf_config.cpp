// The loaded configuration document of a daemon: load and validate through the
// configuration library, sections as cJSON trees, values, times and cluster names.
#include <config/mconf_config.h>

#include <cJSON.h>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <string>
#include <variant>

#include <manager_config/manager_config.hpp>
#include <shared/debug_op.h>
#include <shared/paths.h>
#include <shared/string_op.h>

// Keeps one parsed configuration document for the process and hands out its sections as cJSON
// trees. The mconf_ functions work on a document the caller owns and turn library errors and
// exceptions into a return code plus a text in the caller's buffer; the w_mconf_ loaders wrap them
// around a single global document and log failures. A section leaves the library as JSON text, is
// parsed again by cJSON and then belongs to the caller. The w_mconf_json_ readers check single
// values for the section readers, and the cluster functions fetch their section through
// w_get_section.
struct mconf_document
{
    manager_config::Document document;
};

namespace
{
constexpr size_t kErrorSize = 2048;

mconf_document* g_loaded = nullptr;
std::string g_loaded_path;

void put_error(char* error, size_t size, const std::string& text)
{
    // Callers may pass no buffer. snprintf cuts a long text and still terminates it, so 8 bytes
    // receive at most 7 characters.
    if (error != nullptr && size > 0)
    {
        snprintf(error, size, "%s", text.c_str());
    }
}

// The problem with its line but not its file: every caller's message names the file already.
std::string lineAndProblem(manager_config::Error problem)
{
    problem.file.clear();
    return problem.toString();
}

// The copy comes from strdup and is released with free. An empty text and a failed allocation both
// give null.
char* dup_or_null(const std::string& text)
{
    return text.empty() ? nullptr : strdup(text.c_str());
}

const char* or_default(const char* path)
{
    return path == nullptr || *path == '\0' ? MANAGER_CONFIG_FILE : path;
}

manager_config::LoadOptions options(const char* home, bool check_files)
{
    manager_config::LoadOptions o;
    o.checkFiles = check_files;
    if (home != nullptr && *home != '\0')
    {
        o.home = home;
    }
    return o;
}

// A number of seconds or bytes: from 0 up to (not including) 2^63, without its fraction.
int64_t json_count(const cJSON* item)
{
    const double value = item->valuedouble;
    // 2^63 is excluded because it does not fit int64_t and casting it would be undefined. 12.9
    // gives 12, while -0.5 is refused since the sign is tested before the fraction is dropped.
    if (!std::isfinite(value) || value < 0 || value >= 9223372036854775808.0)
    {
        return -1;
    }
    return static_cast<int64_t>(value);
}

// Texts must start with their digits: the unit parsers take an empty text as 0.
bool starts_with_digit(const cJSON* item)
{
    return item->valuestring != nullptr && item->valuestring[0] >= '0' && item->valuestring[0] <= '9';
}

// Asks w_get_section and not the global document directly, so a provider set with
// w_set_section_provider can supply the section. The caller deletes the tree.
cJSON* cluster_section()
{
    return w_get_section("cluster");
}
} // namespace

// On success the caller owns *out and releases it with mconf_free. Once the arguments are accepted
// *out is cleared before any work, so a failed load leaves null there; a null path returns earlier
// and leaves *out untouched. Exceptions become -1 here so that they do not cross the C interface.
extern "C" int mconf_load(const char* path, const char* home, int check_files, mconf_document** out, char* error,
                          size_t error_size)
{
    if (path == nullptr || out == nullptr)
    {
        put_error(error, error_size, "mconf_load: invalid arguments");
        return -1;
    }
    *out = nullptr;
    try
    {
        auto result = manager_config::loadDocument(path, options(home, check_files != 0));
        if (auto* problem = std::get_if<manager_config::Error>(&result))
        {
            put_error(error, error_size, lineAndProblem(*problem));
            return -1;
        }
        *out = new mconf_document {std::move(std::get<manager_config::Document>(result))};
        return 0;
    }
    catch (const std::exception& e)
    {
        put_error(error, error_size, std::string("mconf_load: ") + e.what());
        return -1;
    }
}

extern "C" int mconf_load_checked(const char* path, const char* home, mconf_document** out, char* error,
                                  size_t error_size)
{
    return mconf_load(path, home, 1, out, error, error_size);
}

extern "C" int mconf_validate(const char* path, const char* home, char* error, size_t error_size)
{
    if (path == nullptr)
    {
        put_error(error, error_size, "mconf_validate: invalid arguments");
        return -1;
    }
    try
    {
        // The library returns a value only when there is a problem, so the true branch is the
        // failure. No document is kept, and the one already loaded stays as it is.
        if (auto problem = manager_config::load(path, options(home, true)))
        {
            put_error(error, error_size, lineAndProblem(*problem));
            return -1;
        }
        return 0;
    }
    catch (const std::exception& e)
    {
        put_error(error, error_size, std::string("mconf_validate: ") + e.what());
        return -1;
    }
}

// Null stands for a missing argument, an empty section text and a library exception alike. Any
// other result must be released with free.
extern "C" char* mconf_get_section_text(const mconf_document* document, const char* section)
{
    if (document == nullptr || section == nullptr)
    {
        return nullptr;
    }
    try
    {
        return dup_or_null(manager_config::getString(document->document, section));
    }
    catch (const std::exception&)
    {
        return nullptr;
    }
}

extern "C" char* mconf_dump(const mconf_document* document)
{
    if (document == nullptr)
    {
        return nullptr;
    }
    try
    {
        return dup_or_null(manager_config::serialize(document->document));
    }
    catch (const std::exception&)
    {
        return nullptr;
    }
}

extern "C" void mconf_free(mconf_document* document)
{
    delete document;
}

// Loading the path already held does nothing, even when the file has changed since; a fresh read
// needs w_mconf_unload first. For another path the old document is dropped before the new one is
// read, so a failed load leaves nothing loaded.
int w_mconf_load(const char* path)
{
    path = or_default(path);
    if (g_loaded != nullptr)
    {
        if (g_loaded_path == path)
        {
            return 0;
        }
        // Logged before the unload, which clears g_loaded_path.
        mdebug1("Replacing the manager configuration loaded from '%s' with '%s'.", g_loaded_path.c_str(), path);
        w_mconf_unload();
    }
    char error[kErrorSize];
    mconf_document* document = nullptr;
    // File checks are off here, so a certificate missing on disk does not stop a load;
    // w_mconf_validate turns them on.
    if (mconf_load(path, nullptr, 0, &document, error, sizeof(error)) != 0)
    {
        merror("(1244): Invalid configuration at '%s': %s.", path, error);
        return -1;
    }
    g_loaded = document;
    g_loaded_path = path;
    return 0;
}

int w_mconf_validate(const char* path)
{
    path = or_default(path);
    char error[kErrorSize];
    if (mconf_validate(path, nullptr, error, sizeof(error)) != 0)
    {
        merror("(1244): Invalid configuration at '%s': %s.", path, error);
        return -1;
    }
    return 0;
}

// Returns null when nothing is loaded and never loads by itself, unlike w_mconf_section_provider.
// The caller releases the tree with cJSON_Delete.
cJSON* w_mconf_get_section(const char* section)
{
    if (section == nullptr || g_loaded == nullptr)
    {
        return nullptr;
    }
    char* text = mconf_get_section_text(g_loaded, section);
    if (text == nullptr)
    {
        return nullptr;
    }
    cJSON* tree = cJSON_Parse(text);
    free(text);
    return tree;
}

cJSON* w_mconf_section_provider(const char* section)
{
    // Loads the default file on first use and tries again on each call while that fails. A
    // document loaded earlier from another path is used as it is.
    if (g_loaded == nullptr)
    {
        // The logging module may be asking: no log line from here.
        char error[kErrorSize];
        mconf_document* document = nullptr;
        if (mconf_load(MANAGER_CONFIG_FILE, nullptr, 0, &document, error, sizeof(error)) != 0)
        {
            return nullptr;
        }
        g_loaded = document;
        g_loaded_path = MANAGER_CONFIG_FILE;
    }
    return w_mconf_get_section(section);
}

// The text belongs to g_loaded_path, so the pointer must not be kept across a later load or
// unload.
const char* w_mconf_loaded_path(void)
{
    return g_loaded != nullptr ? g_loaded_path.c_str() : nullptr;
}

void w_mconf_unload(void)
{
    mconf_free(g_loaded);
    g_loaded = nullptr;
    g_loaded_path.clear();
}

// Only JSON true and false count: the number 1 or the text "yes" yields the default.
int w_mconf_json_bool(const cJSON* item, int def)
{
    return cJSON_IsBool(item) ? (cJSON_IsTrue(item) ? 1 : 0) : def;
}

// Accepts a plain number of seconds or a text with a unit, such as "2m" for 120. -1 means refused,
// so 0 remains a valid answer that callers must rule out themselves if they need at least one
// second.
int64_t w_mconf_json_time(const cJSON* item)
{
    if (cJSON_IsNumber(item))
    {
        return json_count(item);
    }
    if (cJSON_IsString(item) && starts_with_digit(item))
    {
        return w_parse_duration(item->valuestring);
    }
    return -1;
}

int64_t w_mconf_json_size(const cJSON* item)
{
    if (cJSON_IsNumber(item))
    {
        return json_count(item);
    }
    if (cJSON_IsString(item) && starts_with_digit(item))
    {
        return w_parse_byte_size(item->valuestring);
    }
    return -1;
}

void w_mconf_json_invalid(const char* option, const cJSON* item)
{
    char* printed = item != nullptr ? cJSON_PrintUnformatted(item) : nullptr;
    merror("(1235): Invalid value for element '%s': %s.", option, printed ? printed : "(null)");
    free(printed);
}

bool w_mconf_json_integer(const cJSON* item, int64_t min, int64_t max, int64_t* value)
{
    if (!cJSON_IsNumber(item))
    {
        return false;
    }
    // The fraction goes before the range test, so 3600.9 passes a maximum of 3600 and 0.5 fails a
    // minimum of 1. The output is written only on success.
    const double number = std::trunc(item->valuedouble);
    if (!std::isfinite(number) || number < static_cast<double>(min) || number > static_cast<double>(max))
    {
        return false;
    }
    *value = static_cast<int64_t>(number);
    return true;
}

int w_remote_json_disconnection_time(const cJSON* global, int64_t* seconds)
{
    const cJSON* item = global ? cJSON_GetObjectItemCaseSensitive(global, "agents_disconnection_time") : nullptr;
    // An absent option, or no place to store it, is a success that changes nothing. Only a value
    // that is present and below one second is refused.
    if (item == nullptr || seconds == nullptr)
    {
        return 0;
    }
    const int64_t value = w_mconf_json_time(item);
    if (value < 1)
    {
        w_mconf_json_invalid("agents_disconnection_time", item);
        return -1;
    }
    *seconds = value;
    return 0;
}

// The result points into the object's own tree, so it must be copied before that tree is deleted.
const char* w_json_nonempty_string(const cJSON* object, const char* member)
{
    const cJSON* item = object ? cJSON_GetObjectItemCaseSensitive(object, member) : nullptr;
    return cJSON_IsString(item) && item->valuestring && item->valuestring[0] != '\0' ? item->valuestring : nullptr;
}

// Returns -1 without a cluster section, 1 when the section has no node_type and 0 when it has one.
// The flag is -1 in the first two cases; otherwise it is 1 for exactly "worker" and 0 for anything
// else, even a number.
int cluster_check_node_type(int* is_worker)
{
    cJSON* cluster = cluster_section();
    int result = -1;
    int flag = -1;
    if (cluster != nullptr)
    {
        const cJSON* type = cJSON_GetObjectItemCaseSensitive(cluster, "node_type");
        if (type != nullptr)
        {
            result = 0;
            flag = cJSON_IsString(type) && strcmp(type->valuestring, "worker") == 0 ? 1 : 0;
        }
        else
        {
            result = 1;
        }
    }
    cJSON_Delete(cluster);
    if (is_worker != nullptr)
    {
        *is_worker = flag;
    }
    return result;
}

int cluster_is_worker_node(void)
{
    int flag = -1;
    const int result = cluster_check_node_type(&flag);
    // A section without node_type counts as not a worker (0), but a missing section stays -1, so
    // the result must not be tested as a plain boolean.
    return result < 0 ? -1 : (flag == 1 ? 1 : 0);
}

namespace
{
char* cluster_text(const char* member)
{
    cJSON* cluster = cluster_section();
    const char* text = w_json_nonempty_string(cluster, member);
    // Copied before the tree is deleted, because the text points into it. A missing section, a
    // missing member and an empty text all give "undefined", which the caller frees like any other
    // name.
    char* copy = strdup(text ? text : "undefined");
    cJSON_Delete(cluster);
    if (copy == nullptr)
    {
        merror_exit(MEM_ERROR, errno, strerror(errno));
    }
    return copy;
}
} // namespace

char* cluster_get_node_name(void)
{
    return cluster_text("node_name");
}

char* cluster_get_name(void)
{
    return cluster_text("name");
}
