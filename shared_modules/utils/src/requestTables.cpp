#include <utils/requestTables.hpp>

const std::map<METHOD_TYPE, std::string> METHOD_TYPE_MAP = {
    {METHOD_GET, "GET"},
    {METHOD_POST, "POST"},
    {METHOD_PUT, "PUT"},
    {METHOD_PATCH, "PATCH"},
    {METHOD_DELETE, "DELETE"},
};

const std::unordered_set<std::string> JSON_DEFAULT_HEADERS = {
    "Content-Type: application/json",
    "Accept: application/json",
    "Accept-Charset: utf-8",
};

const std::vector<std::string> CA_FILE_CANDIDATES = {
    "/etc/ssl/certs/ca-certificates.crt",
    "/etc/pki/tls/certs/ca-bundle.crt",
    "/usr/share/ssl/certs/ca-bundle.crt",
    "/usr/local/share/certs/ca-root-nss.crt",
    "/etc/ssl/cert.pem",
};
