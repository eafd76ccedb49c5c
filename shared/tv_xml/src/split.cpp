// TV_StrSplitChar: a text split at a separator into at most max parts.
#include <climits>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "document_internal.h"

namespace
{
// Cuts the text into strings, then hands them out as a null-terminated array of separate copies. A
// backslash is dropped only before a separator, so "a\b" stays whole. Empty parts are kept, and an
// empty text gives one empty item. With max 2, "a,b\,c,d" gives "a" and "b\,c,d": the rest is
// taken unread, its backslash included. A max of 1 needs its own branch, because the test at a
// separator starts from two items.
std::vector<std::string> split(char separator, const char* text, unsigned int max)
{
    std::vector<std::string> items(1);
    if (max == 1)
    {
        items.back() = text;
        return items;
    }
    for (const char* p = text; *p != '\0'; ++p)
    {
        if (*p == '\\' && p[1] == separator)
        {
            items.back().push_back(separator);
            ++p;
        }
        else if (*p == separator)
        {
            if (items.size() + 1 == max)
            {
                // The last item keeps the rest as written.
                items.emplace_back(p + 1);
                break;
            }
            items.emplace_back();
        }
        else
        {
            items.back().push_back(*p);
        }
    }
    return items;
}
} // namespace

char** TV_StrSplitChar(char separator, const char* text, unsigned int max)
{
    if (text == nullptr || max == 0 || max == UINT_MAX)
    {
        return nullptr;
    }
    std::vector<std::string> items;
    try
    {
        items = split(separator, text, max);
    }
    catch (const std::bad_alloc&)
    {
        return nullptr;
    }
    // The extra zeroed slot is the terminator.
    auto** out = static_cast<char**>(calloc(items.size() + 1, sizeof(char*)));
    if (out == nullptr)
    {
        return nullptr;
    }
    for (size_t i = 0; i < items.size(); ++i)
    {
        if ((out[i] = tv_xml_detail::copyText(items[i].c_str())) == nullptr)
        {
            // All or nothing: the copies made so far are released before null is returned.
            for (size_t j = 0; j < i; ++j)
            {
                free(out[j]);
            }
            free(out);
            return nullptr;
        }
    }
    return out;
}
