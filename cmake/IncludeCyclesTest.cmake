# The test that the modules of a component include each other one way only, one test
# for every component folder (component_lists, found by the top CMakeLists.txt) with a src/.
foreach(lists_file ${component_lists})
    get_filename_component(dir ${lists_file} DIRECTORY)
    if(NOT IS_DIRECTORY ${dir}/src)
        continue()
    endif()
    file(RELATIVE_PATH component ${CMAKE_SOURCE_DIR} ${dir})
    string(REPLACE "/" "." name ${component})
    add_test(NAME includes.${name}_runs_one_way
        COMMAND ${CMAKE_COMMAND} -DROOT=${CMAKE_SOURCE_DIR} -DSOURCES=${component}/src
                -DHEADERS=${component}/include -P ${CMAKE_SOURCE_DIR}/cmake/CheckIncludeCycles.cmake)
endforeach()

# The check itself, on cmake/test/include_cycles: a circle closed by an internal
# header, or by a C++ header to a header a folder deeper, is refused; a module's own
# headers and includes from elsewhere are not.
foreach(case circle nested_circle one_way)
    add_test(NAME includes.fixture_${case}
        COMMAND ${CMAKE_COMMAND} -DROOT=${CMAKE_SOURCE_DIR}/cmake/test/include_cycles/${case} -DSOURCES=src
                -DHEADERS=include -P ${CMAKE_SOURCE_DIR}/cmake/CheckIncludeCycles.cmake)
endforeach()
set_tests_properties(includes.fixture_circle PROPERTIES PASS_REGULAR_EXPRESSION "include cycle in src: log -> open -> log")
set_tests_properties(includes.fixture_nested_circle PROPERTIES
    PASS_REGULAR_EXPRESSION "include cycle in src: queue -> sink -> queue")
set_tests_properties(includes.fixture_one_way PROPERTIES PASS_REGULAR_EXPRESSION "src: the includes of its modules run one way")
