# The test that every file and file:function a page of docs/ names is there.
add_test(NAME docs_stops.every_stop_resolves
    COMMAND ${CMAKE_COMMAND} -DROOT=${CMAKE_SOURCE_DIR} -P ${CMAKE_SOURCE_DIR}/cmake/CheckDocsStops.cmake)

# The check itself, on cmake/test/docs_stops: each case passes when the check names
# the stop it must refuse, and fails when it names one that resolves.
set(docs_fixture ${CMAKE_SOURCE_DIR}/cmake/test/docs_stops)
function(docs_fixture_test name pass)
    add_test(NAME docs_stops.${name}
        COMMAND ${CMAKE_COMMAND} -DROOT=${docs_fixture} -P ${CMAKE_SOURCE_DIR}/cmake/CheckDocsStops.cmake)
    set_tests_properties(docs_stops.${name} PROPERTIES PASS_REGULAR_EXPRESSION "${pass}"
        FAIL_REGULAR_EXPRESSION "`(src/stop\\.cpp:(Stop::take|handOver)|road/src/stop\\.cpp)`")
endfunction()

docs_fixture_test(refuses_moved_file "`src/moved\\.cpp:Stop::take`: no file road/src/moved\\.cpp")
docs_fixture_test(refuses_renamed_function "`src/stop\\.cpp:Stop::give`: src/stop\\.cpp does not name")
docs_fixture_test(refuses_other_class "`src/stop\\.cpp:Gate::take`: src/stop\\.cpp does not name")
docs_fixture_test(refuses_longer_name "`src/stop\\.cpp:handOverAll`: src/stop\\.cpp does not name")
docs_fixture_test(reads_every_quoted_path "4 of 7 stops named")
