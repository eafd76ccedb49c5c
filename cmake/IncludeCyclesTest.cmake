# The test that the modules of the shared library include each other one way only.
add_test(NAME includes.shared_runs_one_way
    COMMAND ${CMAKE_COMMAND} -DROOT=${CMAKE_SOURCE_DIR} -DSOURCES=shared/src -DHEADERS=shared/include/shared
            -DPREFIX=shared -P ${CMAKE_SOURCE_DIR}/cmake/CheckIncludeCycles.cmake)

# The check itself, on cmake/test/include_cycles: a circle closed by an internal
# header is refused; a module's own headers and includes from elsewhere are not.
foreach(case circle one_way)
    add_test(NAME includes.fixture_${case}
        COMMAND ${CMAKE_COMMAND} -DROOT=${CMAKE_SOURCE_DIR}/cmake/test/include_cycles/${case} -DSOURCES=src
                -DHEADERS=include/unit -DPREFIX=unit -P ${CMAKE_SOURCE_DIR}/cmake/CheckIncludeCycles.cmake)
endforeach()
set_tests_properties(includes.fixture_circle PROPERTIES PASS_REGULAR_EXPRESSION "include cycle in src: log -> open -> log")
set_tests_properties(includes.fixture_one_way PROPERTIES PASS_REGULAR_EXPRESSION "src: the includes of its modules run one way")
