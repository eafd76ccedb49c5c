// The method names of the request library's methods.
#include <utils/requestTables.hpp>

#include <system_ca_bundles/system_ca_bundles.h>

// Defines the constant tables for method names, JSON header lines and candidate CA bundle files.
const std::map<METHOD_TYPE, std::string> METHOD_TYPE_MAP = {
    {METHOD_GET, "GET"},
    {METHOD_POST, "POST"},
    {METHOD_PUT, "PUT"},
    {METHOD_PATCH, "PATCH"},
    {METHOD_DELETE, "DELETE"},
};

// Complete header lines; as a set, they have no fixed order.
const std::unordered_set<std::string> JSON_DEFAULT_HEADERS = {
    "Content-Type: application/json",
    "Accept: application/json",
    "Accept-Charset: utf-8",
};

const std::vector<std::string> CA_FILE_CANDIDATES = {KELTO_SYSTEM_CA_BUNDLES};
