# The one home of each concept that is written once: a marker (a regular
# expression over a source's text) and the only folder whose non-test sources
# may hold it, with what it stands for; read by CheckHomes.cmake. A second
# copy elsewhere fails the check, and so does a home that holds none.

# Texts a declaration lists, as one alternation for a marker: what the first group of
# regex captures at each of its matches in the declaring file (within the match of a
# block, when given), the characters a marker would read as its own escaped. Read
# from the declarations, a new text is held with the others.
function(homes_declared out file regex)
    file(READ ${CMAKE_CURRENT_FUNCTION_LIST_DIR}/../${file} text)
    if(ARGV3)
        string(REGEX MATCH "${ARGV3}" text "${text}")
    endif()
    string(REGEX MATCHALL "${regex}" found "${text}")
    set(texts "")
    foreach(match ${found})
        string(REGEX MATCH "${regex}" match "${match}")
        string(REGEX REPLACE "([.+*?()|^$])" "\\\\\\1" declared "${CMAKE_MATCH_1}")
        list(APPEND texts "${declared}")
    endforeach()
    if(NOT texts)
        message(FATAL_ERROR "${file} declares nothing like ${regex}: correct the table")
    endif()
    list(JOIN texts "|" joined)
    set(${out} "${joined}" PARENT_SCOPE)
endfunction()

set(vocabulary common/socket_vocabulary/include/socket_vocabulary)
homes_declared(kdb_words ${vocabulary}/kdb_vocabulary.h "Word k[A-Za-z]+ {\"([^\"]+)\"")
homes_declared(kdb_long_words ${vocabulary}/kdb_vocabulary.h "Word k[A-Za-z]+ {\"([^\"]+-[^\"]+)\"")
homes_declared(auth_functions ${vocabulary}/auth_vocabulary.h "Function k[A-Za-z]+ {\"([^\"]+)\"")
homes_declared(auth_long_functions ${vocabulary}/auth_vocabulary.h "Function k[A-Za-z]+ {\"([^\"]+_[^\"]+)\"")
homes_declared(kdb_members ${vocabulary}/kdb_vocabulary.h "= \"([^\"]+)\"" "namespace members\n{[^}]*}")
homes_declared(auth_members ${vocabulary}/auth_vocabulary.h "= \"([^\"]+)\"" "namespace members\n{[^}]*}")
homes_declared(sync_statuses ${vocabulary}/kdb_vocabulary.h "\"([^\"]+)\"" "namespace sync_status\n{[^}]*}")
homes_declared(connection_statuses ${vocabulary}/kdb_vocabulary.h "\"([^\"]+)\"" "namespace connection_status\n{[^}]*}")
homes_declared(answer_members ${vocabulary}/kdb_vocabulary.h "= \"([^\"]+)\"" "namespace answer_members\n{[^}]*}")
homes_declared(home_files common/kelto_paths/include/kelto_paths/kelto_paths.h "KELTO_[A-Z_]+ \"((logs|queue|var)/[^\"/]+)\"")
homes_declared(config_files common/kelto_paths/include/kelto_paths/kelto_paths.h "KELTO_CONFIG_DIR \"[^\"]*/([^\"/]+)\"")
homes_declared(system_ca_bundles common/system_ca_bundles/include/system_ca_bundles/system_ca_bundles.h "\"(/[^\"]+)\"")

set(KELTO_HOMES
    "common/kelto_paths" "\"queue/sockets/" "socket names under the home (kelto_paths.h)")
# An httplib client pointed at a Unix socket; servers and tests set the family too.
list(APPEND KELTO_HOMES
    "common/uds_http_client" "httplib::Client[^}]*set_address_family\\(AF_UNIX\\)"
    "HTTP over a Unix socket (uds_http_client/udsHttpClient.hpp)")
list(APPEND KELTO_HOMES
    "common/json_nesting" "'{'[^}]*\\+\\+[A-Za-z_]*[Dd]epth > " "JSON nesting limit before a parse (jsonNesting.hpp)")
# The words of the sockets' vocabularies, read from their declarations so that a new
# word is held with the others. A word with a hyphen or an underscore is refused as a
# text of its own; any word in the place its protocol puts it: after "global " on
# kdb.sock, as the value of "function" on auth.sock. A short word ("sql", "add") is
# also a member or a key elsewhere, so it is refused only there.
list(APPEND KELTO_HOMES
    "common/socket_vocabulary" "\"global (${kdb_words})[^a-z-]|\"(${kdb_long_words})\""
    "kdb.sock's command words (socket_vocabulary/kdb_vocabulary.h)"
    "common/socket_vocabulary" "\\\\?\"function\\\\?\" *[:,] *\\\\?\"(${auth_functions})\\\\?\"|\"(${auth_long_functions})\""
    "auth.sock's functions (socket_vocabulary/auth_vocabulary.h)"
    "common/socket_vocabulary" "\"(${sync_statuses})\""
    "values of an agent's sync status (socket_vocabulary/kdb_vocabulary.h)")
# A connection status: the words that say nothing else in the tree anywhere, the short
# ones ("active", "pending", also a task's state) where the connection status is named.
list(APPEND KELTO_HOMES
    "common/socket_vocabulary" "\"(disconnected|never_connected)\""
    "values of an agent's connection status (socket_vocabulary/kdb_vocabulary.h)"
    "common/socket_vocabulary"
    "[Cc]onnection_?[Ss]tatus.*\"(${connection_statuses})\"|\"(${connection_statuses})\".*[Cc]onnection_?[Ss]tatus"
    "values of an agent's connection status where it is named (socket_vocabulary/kdb_vocabulary.h)")
# A file or folder under the home that several programs name, alone or leading a path.
list(APPEND KELTO_HOMES
    "common/kelto_paths" "\"(${home_files})(/[^\"]*)?\"" "files and folders under the home (kelto_paths.h)")
# A file of the configuration directory, at the end of a path or joined to one.
list(APPEND KELTO_HOMES
    "common/kelto_paths" "\"[^\" ]*/(${config_files})\"|/ *\"(${config_files})\""
    "files of the configuration directory (kelto_paths.h)"
    "common/system_ca_bundles" "\"(${system_ca_bundles})\"" "the systems' CA bundles (system_ca_bundles/system_ca_bundles.h)")

# A clock that tests move: a std::function returning a time point, or a count
# named as a clock or a now; and a hand-written log throttle: a last-report or
# last-warning time, or a wait counted from a report, warning, log or window.
list(APPEND KELTO_HOMES
    "common/kelto_clock"
    "std::function<[^>]*time_point\\(\\)>|std::function<(std::)?(int64_t|time_t)\\(\\)> *[A-Za-z_]*([Cc]lock|[Nn]ow)|using [A-Za-z_]*Clock = std::function<"
    "clock that tests move (kelto_clock/steadyClock.hpp)"
    "common/log_throttle"
    "[Ll]ast_?([Rr]eport|[Ww]arn)|[Nn]ow - [A-Za-z_.>-]*([Rr]eport|[Ww]arn|[Ll]og|[Ww]indow)[A-Za-z_.>-]* *(<|>=|>) *[0-9k]"
    "throttled log line with a count (log_throttle/logThrottle.hpp)")
# A libcurl handle pointed at a Unix socket; an option table that only names the option is not one.
list(APPEND KELTO_HOMES
    "common/uds_http_client" "curl_easy_setopt\\([^,]*,[^,A-Za-z_]*CURLOPT_UNIX_SOCKET_PATH"
    "libcurl POST over a Unix socket on a kept connection (uds_http_client/curlPoster.hpp)")
# A member of the sockets' JSON arguments as a key of a JSON text or as a constant, in
# a source that speaks the socket; where answers, HTTP bodies and configurations are
# read, the same names are theirs.
list(APPEND KELTO_HOMES
    "common/socket_vocabulary"
    "kdb_vocabulary.*\\\\?\"(${kdb_members})\\\\?\" *[:;]|\\\\?\"(${kdb_members})\\\\?\" *[:;].*kdb_vocabulary"
    "kdb.sock's JSON members where kdb.sock is spoken (socket_vocabulary/kdb_vocabulary.h)"
    "common/socket_vocabulary"
    "auth_vocabulary.*\\\\?\"(${auth_members})\\\\?\" *[:;]|\\\\?\"(${auth_members})\\\\?\" *[:;].*auth_vocabulary"
    "auth.sock's JSON members where auth.sock is spoken (socket_vocabulary/auth_vocabulary.h)")
# Besides, the members that no answer, HTTP body or configuration names, refused in any
# source: those that only the daemon reads,
list(APPEND KELTO_HOMES
    "common/socket_vocabulary" "\"(set_synced|get_global_hash|agent_registration_delta)\""
    "kdb.sock's JSON members (socket_vocabulary/kdb_vocabulary.h)")
# The members of kdb.sock's answers that only their readers name, anywhere, and the agent's
# connection status where an answer is read.
list(APPEND KELTO_HOMES
    "common/socket_vocabulary"
    "\"(${answer_members})\"|cJSON_GetObjectItem[A-Za-z]*\\([^;]*\"connection_status\""
    "members of kdb.sock's answers read back (socket_vocabulary/kdb_vocabulary.h)")
# and those that only the clients send.
list(APPEND KELTO_HOMES
    "common/socket_vocabulary" "\"(agent_ip|register_ip|internal_key)\""
    "kdb.sock's JSON members the clients send (socket_vocabulary/kdb_vocabulary.h)"
    "common/socket_vocabulary" "\"(token_id|embed_ca|no_credential)\""
    "auth.sock's JSON members (socket_vocabulary/auth_vocabulary.h)")
# The pause after a failed accept, and the throttled line of refused clients, of the daemons' servers.
list(APPEND KELTO_HOMES
    "shared/tv_net" "failed %s\\)" "pause after a failed accept (tv_net/accept_pause.h)"
    "shared/tv_net" "more like it in the last" "throttled log of refused clients (tv_net/rejection_log.h)")
