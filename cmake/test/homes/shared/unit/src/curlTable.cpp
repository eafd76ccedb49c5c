// Homes fixture: an option table that names the libcurl Unix-socket option, let pass.
#include <map>

#include <curl/curl.h>

enum Option
{
    kUrl,
    kUnixSocketPath,
};

const std::map<Option, CURLoption> kOptions = {
    {kUrl, CURLOPT_URL},
    {kUnixSocketPath, CURLOPT_UNIX_SOCKET_PATH},
};
