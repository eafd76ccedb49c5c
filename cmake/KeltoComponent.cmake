# kelto_component(<name> [DEPS <public deps>...] [PRIVATE_DEPS <deps>...]
#                 [TEST_DEPS <deps>...])
#
# One library per component folder: include/ is public, src/**.cpp is the
# library, test/*.cpp is one GoogleTest program discovered into CTest.
# A folder without sources gives an interface library.
function(kelto_component name)
    cmake_parse_arguments(ARG "" "" "DEPS;PRIVATE_DEPS;TEST_DEPS" ${ARGN})
    file(GLOB_RECURSE sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/src/*.cpp)
    if(sources)
        add_library(${name} STATIC ${sources})
        target_include_directories(${name} PUBLIC ${CMAKE_CURRENT_SOURCE_DIR}/include
                                           PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/src)
        target_link_libraries(${name} PUBLIC ${ARG_DEPS} PRIVATE ${ARG_PRIVATE_DEPS})
    else()
        add_library(${name} INTERFACE)
        target_include_directories(${name} INTERFACE ${CMAKE_CURRENT_SOURCE_DIR}/include)
        target_link_libraries(${name} INTERFACE ${ARG_DEPS})
    endif()

    file(GLOB tests CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/test/*.cpp)
    if(tests)
        add_executable(${name}_test ${tests})
        target_include_directories(${name}_test PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/test
                                                        ${CMAKE_CURRENT_SOURCE_DIR}/src)
        target_link_libraries(${name}_test PRIVATE ${name} ${ARG_PRIVATE_DEPS} ${ARG_TEST_DEPS}
                              GTest::gmock GTest::gtest_main Threads::Threads)
        target_compile_definitions(${name}_test PRIVATE
            KELTO_TEST_DATA_DIR="${CMAKE_CURRENT_SOURCE_DIR}/test/data")
        gtest_discover_tests(${name}_test
            DISCOVERY_MODE PRE_TEST
            NO_PRETTY_VALUES
            WORKING_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR}
            PROPERTIES TIMEOUT 120)
    endif()
endfunction()
