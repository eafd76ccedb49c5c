// The methods and the tables of the request library, filled in requestTables.cpp.
#pragma once

#include <map>
#include <string>
#include <unordered_set>
#include <vector>

enum METHOD_TYPE : int
{
    METHOD_GET = 0,
    METHOD_POST = 1,
    METHOD_PUT = 2,
    METHOD_PATCH = 3,
    METHOD_DELETE = 4
};

extern const std::map<METHOD_TYPE, std::string> METHOD_TYPE_MAP;

// Offered to callers that talk JSON; never added by the library itself.
extern const std::unordered_set<std::string> JSON_DEFAULT_HEADERS;

// CA bundles tried in order when an HTTPS request names no CA file.
extern const std::vector<std::string> CA_FILE_CANDIDATES;
