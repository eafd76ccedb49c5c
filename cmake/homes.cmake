# The one home of each concept that is written once: a marker (a regular
# expression over a source's text) and the only folder whose non-test sources
# may hold it, with what it stands for; read by CheckHomes.cmake. A second
# copy elsewhere fails the check, and so does a home that holds none.
set(KELTO_HOMES
    "common/paths" "\"queue/sockets/" "socket names under the home (kelto_paths.h)")
# An httplib client pointed at a Unix socket; servers and tests set the family too.
list(APPEND KELTO_HOMES
    "common/uds_http_client" "httplib::Client[^}]*set_address_family\\(AF_UNIX\\)"
    "HTTP over a Unix socket (uds_http_client/udsHttpClient.hpp)")
list(APPEND KELTO_HOMES
    "common/json_nesting" "'{'[^}]*\\+\\+[A-Za-z_]*[Dd]epth > " "JSON nesting limit before a parse (jsonNesting.hpp)")
# A libcurl handle pointed at a Unix socket; an option table that only names the option is not one.
list(APPEND KELTO_HOMES
    "common/uds_http_client" "curl_easy_setopt\\([^,]*,[^,A-Za-z_]*CURLOPT_UNIX_SOCKET_PATH"
    "libcurl POST over a Unix socket on a kept connection (uds_http_client/curlPoster.hpp)")
