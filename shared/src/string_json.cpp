// JSON texts of strings and dotted-path fields of cJSON objects: the string_op.h
// helpers the daemons build their JSON messages with.
#include <shared/string_op.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include <line_format/lineFormat.hpp>

#include <cjson/cJSON.h>
#include <strings.h>

#include "alloc_fatal.h"

// Escapes and unescapes JSON string contents, and adds or deletes cJSON members named by a dotted
// path. The text functions return heap strings that the caller frees. The field functions change
// the tree they are given: adding walks down from the root and creates absent objects on the way,
// deleting calls itself for each level. Neither reports whether anything changed.
char* wstr_escape_json(const char* text)
{
    std::string out;
    base::logging::appendJsonEscaped(out, text, base::logging::OtherControls::Kept);
    return tv_dup_view(out);
}

char* wstr_unescape_json(const char* text)
{
    std::string out;
    for (const char* p = text; *p; ++p)
    {
        // A backslash at the very end has no partner and is copied.
        if (*p != '\\' || p[1] == '\0')
        {
            out += *p;
            continue;
        }
        switch (p[1])
        {
            case 'b': out += '\b'; break;
            case 't': out += '\t'; break;
            case 'n': out += '\n'; break;
            case 'f': out += '\f'; break;
            case 'r': out += '\r'; break;
            case '"': out += '"'; break;
            case '\\': out += '\\'; break;
            default: out += *p; out += p[1]; break;
        }
        // Steps over the second character of the pair, so an escaped backslash followed by n
        // yields a backslash and an n, not a newline.
        ++p;
    }
    return tv_dup_view(out);
}

void W_JSON_AddField(cJSON* root, const char* path, const char* value)
{
    if (root == nullptr || path == nullptr || value == nullptr)
    {
        return;
    }
    cJSON* object = root;
    std::string_view rest(path);
    for (size_t dot = rest.find('.'); dot != std::string_view::npos; dot = rest.find('.'))
    {
        // cJSON needs a terminated name, which a view into the path does not give.
        const std::string name(rest.substr(0, dot));
        cJSON* member = cJSON_GetObjectItemCaseSensitive(object, name.c_str());
        if (member == nullptr)
        {
            member = TV_CHECKED(cJSON_AddObjectToObject(object, name.c_str()));
        }
        else if (!cJSON_IsObject(member))
        {
            // A value that is not an object is left alone and the call ends. This cannot strand
            // new empty objects, because below a created object every further name is absent.
            return;
        }
        object = member;
        rest.remove_prefix(dot + 1);
    }
    const std::string name(rest);
    // An existing member wins; its value is not replaced.
    if (cJSON_GetObjectItemCaseSensitive(object, name.c_str()) != nullptr)
    {
        return;
    }
    if (value[0] == '[')
    {
        const char* end = nullptr;
        cJSON* parsed = cJSON_ParseWithOpts(value, &end, 0);
        // The text becomes a real array only if the parse used all of it. "[1,2]" is added as an
        // array, while "[1] x" is added as a string.
        if (parsed != nullptr && end != nullptr && *end == '\0')
        {
            cJSON_AddItemToObject(object, name.c_str(), parsed);
            return;
        }
        cJSON_Delete(parsed);
    }
    cJSON_AddItemToObject(object, name.c_str(), TV_CHECKED(cJSON_CreateString(value)));
}

void W_JSON_DelField(cJSON* root, const char* path)
{
    if (root == nullptr || path == nullptr)
    {
        return;
    }
    cJSON* member = root->child;
    while (member)
    {
        // Read before the member can be deleted, since deletion frees it.
        cJSON* next = member->next;
        const size_t length = member->string ? strlen(member->string) : 0;
        // Compares without regard to case and only over the member's length, so the next path
        // character decides. For "agent.id" a member "age" matches three letters, but an "n"
        // follows and it is left alone.
        if (length > 0 && strncasecmp(path, member->string, length) == 0)
        {
            if (path[length] == '\0')
            {
                cJSON_Delete(cJSON_DetachItemViaPointer(root, member));
            }
            else if (path[length] == '.')
            {
                if (cJSON_IsObject(member))
                {
                    W_JSON_DelField(member, path + length + 1);
                }
                else
                {
                    cJSON_Delete(cJSON_DetachItemViaPointer(root, member));
                }
            }
        }
        member = next;
    }
}
