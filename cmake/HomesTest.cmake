# The test that each concept of cmake/homes.cmake is written in its one home.
add_test(NAME homes.one_home_per_concept
    COMMAND ${CMAKE_COMMAND} -DROOT=${CMAKE_SOURCE_DIR} -DTABLE=${CMAKE_SOURCE_DIR}/cmake/homes.cmake
            -DKITS=${CMAKE_SOURCE_DIR}/cmake/layers.cmake -P ${CMAKE_SOURCE_DIR}/cmake/CheckHomes.cmake)

# The check itself, on cmake/test/homes: a copy planted in a product source and
# a marker whose home holds none are refused; the home, a test, a test kit and
# a comment that names the path are not.
set(homes_fixture ${CMAKE_SOURCE_DIR}/cmake/test/homes)
set(fault_refuses_planted_copy
    "shared/unit/src/client.cpp holds \"queue/sockets/, socket names under the home \\(kelto_paths.h\\): its one home is common/kelto_paths")
set(fault_refuses_home_without_marker "common/unit_clock holds no using \\[A-Za-z\\]\\+Clock = ")
foreach(check refuses_planted_copy refuses_home_without_marker)
    add_test(NAME homes.${check}
        COMMAND ${CMAKE_COMMAND} -DROOT=${homes_fixture} -DTABLE=${CMAKE_SOURCE_DIR}/cmake/homes.cmake
                -DKITS=${CMAKE_SOURCE_DIR}/cmake/layers.cmake -DEXTRA=${homes_fixture}/table.cmake
                -P ${CMAKE_SOURCE_DIR}/cmake/CheckHomes.cmake)
    set_tests_properties(homes.${check} PROPERTIES PASS_REGULAR_EXPRESSION "${fault_${check}}"
        FAIL_REGULAR_EXPRESSION "(unit_paths|client\\.h|clientTest|kit\\.cpp)|common/kelto_paths holds no")
endforeach()

# An httplib client on a Unix socket outside its home is refused; a Unix-socket
# server after a TCP client in the same file is not.
add_test(NAME homes.refuses_planted_uds_http_client
    COMMAND ${CMAKE_COMMAND} -DROOT=${homes_fixture} -DTABLE=${CMAKE_SOURCE_DIR}/cmake/homes.cmake
            -DKITS=${CMAKE_SOURCE_DIR}/cmake/layers.cmake -P ${CMAKE_SOURCE_DIR}/cmake/CheckHomes.cmake)
set_tests_properties(homes.refuses_planted_uds_http_client PROPERTIES
    PASS_REGULAR_EXPRESSION "shared/unit/src/scanQuery.cpp holds httplib::Client.*HTTP over a Unix socket"
    FAIL_REGULAR_EXPRESSION "listener\\.cpp")

# A clock and a log throttle written by hand in a product source are refused; their
# home holds both.
add_test(NAME homes.refuses_planted_clock_and_throttle
    COMMAND ${CMAKE_COMMAND} -DROOT=${homes_fixture} -DTABLE=${CMAKE_SOURCE_DIR}/cmake/homes.cmake
            -DKITS=${CMAKE_SOURCE_DIR}/cmake/layers.cmake -P ${CMAKE_SOURCE_DIR}/cmake/CheckHomes.cmake)
set_tests_properties(homes.refuses_planted_clock_and_throttle PROPERTIES
    PASS_REGULAR_EXPRESSION
        "shared/unit/src/ticker\\.cpp holds [^\n]*, clock that tests move [^\n]*: its one home is common/portald_common\n[ ]*shared/unit/src/ticker\\.cpp holds [^\n]*, throttled log line with a count [^\n]*: its one home is common/portald_common"
    FAIL_REGULAR_EXPRESSION "common/portald_common/[^\n]* holds|common/portald_common holds no [^\n]*\\((clock that tests move|throttled log line)")

# A libcurl handle pointed at a Unix socket outside its home is refused, also
# with the option on the next line; an option table that names it is not.
add_test(NAME homes.refuses_planted_curl_uds_client
    COMMAND ${CMAKE_COMMAND} -DROOT=${homes_fixture} -DTABLE=${CMAKE_SOURCE_DIR}/cmake/homes.cmake
            -DKITS=${CMAKE_SOURCE_DIR}/cmake/layers.cmake -P ${CMAKE_SOURCE_DIR}/cmake/CheckHomes.cmake)
set_tests_properties(homes.refuses_planted_curl_uds_client PROPERTIES
    PASS_REGULAR_EXPRESSION "shared/unit/src/postTask.cpp holds curl_easy_setopt.*libcurl POST over a Unix socket"
    FAIL_REGULAR_EXPRESSION "curlTable\\.cpp|common/uds_http_client holds no curl_easy_setopt")

# A member of kdb.sock's JSON arguments spelled in a product source is refused.
add_test(NAME homes.refuses_planted_kdb_member
    COMMAND ${CMAKE_COMMAND} -DROOT=${homes_fixture} -DTABLE=${CMAKE_SOURCE_DIR}/cmake/homes.cmake
            -DKITS=${CMAKE_SOURCE_DIR}/cmake/layers.cmake -P ${CMAKE_SOURCE_DIR}/cmake/CheckHomes.cmake)
set_tests_properties(homes.refuses_planted_kdb_member PROPERTIES
    PASS_REGULAR_EXPRESSION "shared/unit/src/groupSync\\.cpp holds [^\n]*kdb\\.sock's JSON members"
    FAIL_REGULAR_EXPRESSION "common/kelto_paths holds no [^\n]*JSON members")

# A member of auth.sock's or the kdb.sock clients' JSON spelled in a product source is refused.
add_test(NAME homes.refuses_planted_client_member
    COMMAND ${CMAKE_COMMAND} -DROOT=${homes_fixture} -DTABLE=${CMAKE_SOURCE_DIR}/cmake/homes.cmake
            -DKITS=${CMAKE_SOURCE_DIR}/cmake/layers.cmake -P ${CMAKE_SOURCE_DIR}/cmake/CheckHomes.cmake)
set_tests_properties(homes.refuses_planted_client_member PROPERTIES
    PASS_REGULAR_EXPRESSION
        "shared/unit/src/tokenRequest\\.cpp holds [^\n]*kdb\\.sock's JSON members the clients send[^\n]*\n[ ]*shared/unit/src/tokenRequest\\.cpp holds [^\n]*auth\\.sock's JSON members"
    FAIL_REGULAR_EXPRESSION "common/kelto_paths holds no [^\n]*JSON members")
