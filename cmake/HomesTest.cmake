# The test that each concept of cmake/homes.cmake is written in its one home.
add_test(NAME homes.one_home_per_concept
    COMMAND ${CMAKE_COMMAND} -DROOT=${CMAKE_SOURCE_DIR} -DTABLE=${CMAKE_SOURCE_DIR}/cmake/homes.cmake
            -DKITS=${CMAKE_SOURCE_DIR}/cmake/layers.cmake -P ${CMAKE_SOURCE_DIR}/cmake/CheckHomes.cmake)

# The check itself, on cmake/test/homes: each case passes when the check
# prints what it must refuse, and fails when it refuses what it must not.
set(homes_fixture ${CMAKE_SOURCE_DIR}/cmake/test/homes)
function(homes_fixture_test name pass fail)
    add_test(NAME homes.${name}
        COMMAND ${CMAKE_COMMAND} -DROOT=${homes_fixture} -DTABLE=${CMAKE_SOURCE_DIR}/cmake/homes.cmake
                -DKITS=${CMAKE_SOURCE_DIR}/cmake/layers.cmake ${ARGN} -P ${CMAKE_SOURCE_DIR}/cmake/CheckHomes.cmake)
    set_tests_properties(homes.${name} PROPERTIES PASS_REGULAR_EXPRESSION "${pass}" FAIL_REGULAR_EXPRESSION "${fail}")
endfunction()

# A copy planted in a product source and a marker whose home holds none are
# refused; the home, a test, a test kit and a comment that names the path are not.
set(paths_not_refused "(unit_paths|client\\.h|clientTest|kit\\.cpp)|common/kelto_paths holds no")
homes_fixture_test(refuses_planted_copy
    "shared/unit/src/client.cpp holds \"queue/sockets/, socket names under the home \\(kelto_paths.h\\): its one home is common/kelto_paths"
    "${paths_not_refused}" -DEXTRA=${homes_fixture}/table.cmake)
homes_fixture_test(refuses_home_without_marker "common/unit_clock holds no using \\[A-Za-z\\]\\+Clock = "
    "${paths_not_refused}" -DEXTRA=${homes_fixture}/table.cmake)

# An httplib client on a Unix socket outside its home is refused; a Unix-socket
# server after a TCP client in the same file is not.
homes_fixture_test(refuses_planted_uds_http_client
    "shared/unit/src/scanQuery.cpp holds httplib::Client.*HTTP over a Unix socket" "listener\\.cpp")

# A clock and a log throttle written by hand in a product source are refused; their
# home holds both.
homes_fixture_test(refuses_planted_clock_and_throttle
    "shared/unit/src/ticker\\.cpp holds [^\n]*, clock that tests move [^\n]*: its one home is common/kelto_clock\n[ ]*shared/unit/src/ticker\\.cpp holds [^\n]*, throttled log line with a count [^\n]*: its one home is common/log_throttle"
    "common/(kelto_clock|log_throttle)/[^\n]* holds|common/(kelto_clock|log_throttle) holds no [^\n]*\\((clock that tests move|throttled log line)")

# A libcurl handle pointed at a Unix socket outside its home is refused, also
# with the option on the next line; an option table that names it is not.
homes_fixture_test(refuses_planted_curl_uds_client
    "shared/unit/src/postTask.cpp holds curl_easy_setopt.*libcurl POST over a Unix socket"
    "curlTable\\.cpp|common/uds_http_client holds no curl_easy_setopt")

# A member of kdb.sock's JSON arguments spelled in a product source is refused;
# so are those of auth.sock and of the kdb.sock clients.
homes_fixture_test(refuses_planted_kdb_member
    "shared/unit/src/groupSync\\.cpp holds [^\n]*kdb\\.sock's JSON members"
    "common/socket_vocabulary holds no [^\n]*JSON members")
homes_fixture_test(refuses_planted_client_member
    "shared/unit/src/tokenRequest\\.cpp holds [^\n]*kdb\\.sock's JSON members the clients send[^\n]*\n[ ]*shared/unit/src/tokenRequest\\.cpp holds [^\n]*auth\\.sock's JSON members"
    "common/socket_vocabulary holds no [^\n]*JSON members")

# The words, values, files and bundles read from their declarations: a copy of any of them
# is refused in each form its marker takes (a short word in its protocol's place, a long
# one anywhere, a file at the end of a path or joined to one), while a configuration key, a
# hint that names a path and a comment are not. A member is refused as a key or a constant
# where its socket is spoken, and an answer's member read back by its text anywhere. A
# short connection status is refused where the connection status is named; a task's
# "pending" elsewhere is not.
set(declared_not_refused "(statsAnswer|taskState)\\.cpp|common/(kelto_paths|socket_vocabulary|system_ca_bundles) holds no")
foreach(case
        "backupRequest=kdb\\.sock's command words" "groupPages=kdb\\.sock's command words"
        "authGet=auth\\.sock's functions" "tokenMint=auth\\.sock's functions"
        "workerSync=values of an agent's sync status"
        "keyFile=files of the configuration directory" "confPath=files of the configuration directory"
        "sharedFolder=files of the configuration directory"
        "logFile=files and folders under the home" "jsonLog=files and folders under the home"
        "dbFolder=files and folders under the home" "registrationTimes=files and folders under the home"
        "mergedGroups=files and folders under the home"
        "upgradePackages=files and folders under the home" "runFolder=files and folders under the home"
        "neverConnected=values of an agent's connection status" "disconnectSweep=values of an agent's connection status"
        "keepaliveStatus=values of an agent's connection status where it is named"
        "startupStatus=values of an agent's connection status where it is named"
        "caSearch=the systems' CA bundles"
        "keepaliveRequest=kdb\\.sock's JSON members where" "purgeScope=auth\\.sock's JSON members where"
        "agentAnswer=members of kdb\\.sock's answers read back")
    string(REGEX MATCH "^([^=]+)=(.*)$" _ "${case}")
    homes_fixture_test(refuses_planted_${CMAKE_MATCH_1}
        "shared/unit/src/${CMAKE_MATCH_1}\\.cpp holds [^\n]*, ${CMAKE_MATCH_2}[^\n(]* \\(" "${declared_not_refused}")
endforeach()
