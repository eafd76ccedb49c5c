# Writes every target of the project with its folder, the project targets it
# links, the other components' folders it includes and the include/<prefix>/
# folders it publishes to build/link_graph.cmake, with the targets built only
# from test/ sources, and adds the test that holds them to the layers of
# cmake/layers.cmake. Included last, once every target is defined.

function(_kelto_collect_targets dir out)
    get_property(targets DIRECTORY ${dir} PROPERTY BUILDSYSTEM_TARGETS)
    get_property(subdirs DIRECTORY ${dir} PROPERTY SUBDIRECTORIES)
    foreach(sub ${subdirs})
        _kelto_collect_targets(${sub} sub_targets)
        list(APPEND targets ${sub_targets})
    endforeach()
    set(${out} ${targets} PARENT_SCOPE)
endfunction()

# True when every source of t lies in a test/ folder: a component's test
# program or stand-in, never part of what is installed.
function(_kelto_built_from_tests t dir out)
    get_target_property(sources ${t} SOURCES)
    set(result FALSE)
    foreach(s ${sources})
        cmake_path(ABSOLUTE_PATH s BASE_DIRECTORY ${dir} NORMALIZE)
        file(RELATIVE_PATH s ${CMAKE_SOURCE_DIR} ${s})
        if(NOT s MATCHES "(^|/)test/")
            set(${out} FALSE PARENT_SCOPE)
            return()
        endif()
        set(result TRUE)
    endforeach()
    set(${out} ${result} PARENT_SCOPE)
endfunction()

# The include/<prefix>/ folders of the tree that t hands to those that link it.
function(_kelto_published_prefixes t out)
    get_target_property(dirs ${t} INTERFACE_INCLUDE_DIRECTORIES)
    set(prefixes "")
    foreach(d ${dirs})
        string(REGEX REPLACE "^\\$<BUILD_INTERFACE:(.*)>$" "\\1" d "${d}")
        cmake_path(IS_PREFIX CMAKE_SOURCE_DIR "${d}" NORMALIZE in_tree)
        if(in_tree AND d MATCHES "/include$")
            file(GLOB subs LIST_DIRECTORIES true CONFIGURE_DEPENDS ${d}/*)
            foreach(sub ${subs})
                if(NOT IS_DIRECTORY ${sub})
                    continue()
                endif()
                # A folder that holds only one folder is a step of a nested
                # prefix (api/event/): the prefix ends where headers start.
                while(TRUE)
                    file(GLOB entries LIST_DIRECTORIES true ${sub}/*)
                    list(LENGTH entries count)
                    if(NOT count EQUAL 1 OR NOT IS_DIRECTORY "${entries}")
                        break()
                    endif()
                    set(sub "${entries}")
                endwhile()
                file(RELATIVE_PATH sub ${CMAKE_SOURCE_DIR} ${sub})
                list(APPEND prefixes ${sub})
            endforeach()
        endif()
    endforeach()
    set(${out} ${prefixes} PARENT_SCOPE)
endfunction()

function(kelto_write_link_graph file)
    _kelto_collect_targets(${CMAKE_SOURCE_DIR} targets)
    set(graph "# Generated at configure time by cmake/LinkGraph.cmake.\n")
    set(kept "")
    set(test_built "")
    foreach(t ${targets})
        get_target_property(type ${t} TYPE)
        if(type STREQUAL "UTILITY" OR type STREQUAL "GLOBAL_TARGET")
            continue()
        endif()
        list(APPEND kept ${t})
    endforeach()
    foreach(t ${kept})
        get_target_property(type ${t} TYPE)
        get_target_property(dir ${t} SOURCE_DIR)
        file(RELATIVE_PATH rel ${CMAKE_SOURCE_DIR} ${dir})
        # A static library's private links appear in its interface as
        # $<LINK_ONLY:...>; both lists together are every direct link.
        set(links "")
        if(NOT type STREQUAL "INTERFACE_LIBRARY")
            get_target_property(direct ${t} LINK_LIBRARIES)
            if(direct)
                list(APPEND links ${direct})
            endif()
        endif()
        get_target_property(iface ${t} INTERFACE_LINK_LIBRARIES)
        if(iface)
            list(APPEND links ${iface})
        endif()
        set(deps "")
        foreach(l ${links})
            string(REGEX REPLACE "^\\$<LINK_ONLY:(.*)>$" "\\1" l "${l}")
            string(REGEX REPLACE "^\\$<BUILD_INTERFACE:(.*)>$" "\\1" l "${l}")
            if(TARGET "${l}")
                get_target_property(aliased "${l}" ALIASED_TARGET)
                if(aliased)
                    set(l ${aliased})
                endif()
            endif()
            if(l IN_LIST kept AND NOT l STREQUAL t)
                list(APPEND deps ${l})
            endif()
        endforeach()
        list(REMOVE_DUPLICATES deps)
        # Include folders set by hand into another component's tree are arrows too.
        set(includes "")
        get_target_property(dirs ${t} INCLUDE_DIRECTORIES)
        if(NOT dirs)
            set(dirs "")
        endif()
        get_target_property(iface_dirs ${t} INTERFACE_INCLUDE_DIRECTORIES)
        if(iface_dirs)
            list(APPEND dirs ${iface_dirs})
        endif()
        foreach(d ${dirs})
            string(REGEX REPLACE "^\\$<BUILD_INTERFACE:(.*)>$" "\\1" d "${d}")
            cmake_path(IS_PREFIX CMAKE_SOURCE_DIR "${d}" NORMALIZE in_tree)
            cmake_path(IS_PREFIX CMAKE_BINARY_DIR "${d}" NORMALIZE in_build)
            if(NOT in_tree OR in_build)
                continue()
            endif()
            file(RELATIVE_PATH d_rel ${CMAKE_SOURCE_DIR} ${d})
            if(NOT d_rel MATCHES "^${rel}/(include|src|test)$")
                list(APPEND includes ${d_rel})
            endif()
        endforeach()
        list(REMOVE_DUPLICATES includes)
        _kelto_published_prefixes(${t} prefixes)
        _kelto_built_from_tests(${t} ${dir} from_tests)
        if(from_tests)
            list(APPEND test_built ${t})
        endif()
        string(APPEND graph "set(KELTO_DIR_${t} \"${rel}\")\nset(KELTO_LINKS_${t} \"${deps}\")\n"
                            "set(KELTO_INCLUDES_${t} \"${includes}\")\nset(KELTO_PREFIXES_${t} \"${prefixes}\")\n")
    endforeach()
    string(APPEND graph "set(KELTO_TARGETS \"${kept}\")\nset(KELTO_TEST_BUILT \"${test_built}\")\n")
    file(WRITE ${file}.tmp "${graph}")
    file(COPY_FILE ${file}.tmp ${file} ONLY_IF_DIFFERENT)
    file(REMOVE ${file}.tmp)
endfunction()

kelto_write_link_graph(${CMAKE_BINARY_DIR}/link_graph.cmake)

add_test(NAME layers.no_link_runs_up
    COMMAND ${CMAKE_COMMAND} -DGRAPH=${CMAKE_BINARY_DIR}/link_graph.cmake
            -DTABLE=${CMAKE_SOURCE_DIR}/cmake/layers.cmake -P ${CMAKE_SOURCE_DIR}/cmake/CheckLayers.cmake)

# The check itself, on a graph with a daemon library unit that links the engine
# and a test kit and includes a portal module folder and a test kit's, include
# prefixes that break the rule, an exception that no longer holds, a link from
# one part of the daemon's road to another its layer may not link, one from a portal
# module component to another its layer may not link, a part of the enrollment daemon
# that links and includes one above it, and two parts
# that may link each other. Nothing the rules allow may be refused: test
# programs, benchmarks and kits using kits, a prefix named after its component
# and its folder's path, plain, nested or a daemon part's.
set(fault_refuses_link_up
    "daemon_unit \\(shared/unit, daemon_lib\\) links engine_unit \\(engine/source/unit, engine\\)")
set(fault_refuses_include_up
    "daemon_unit \\(shared/unit, daemon_lib\\) includes portald/module/unit/test \\(portal_module\\)")
set(fault_refuses_stale_exception "exception engine_unit -> daemon_unit is no longer needed")
set(fault_refuses_product_link_to_test_kit
    "daemon_unit \\(shared/unit, daemon_lib\\) is a product and links the test kit kit_unit \\(common/testkit\\)")
set(fault_refuses_product_include_of_test_kit
    "daemon_unit \\(shared/unit, daemon_lib\\) is a product and includes the test kit folder portald/testsupport/include")
set(fault_refuses_shared_include_prefix
    "include prefix unit/ is not one component's named unit: engine/source/unit \\(engine_unit\\), shared/unit \\(daemon_unit\\)")
set(fault_refuses_prefix_not_its_component
    "include prefix fast_unit/ is not one component's named fast_unit: engine/source/unit \\(engine_unit\\)\n")
set(fault_refuses_nested_prefix_not_its_component
    "include prefix low/unit/ is not one component's named low_unit: common/unit \\(lowest_unit\\)")
set(fault_refuses_prefix_not_its_path
    "include prefix portald/unit/ is not the path of its folder portald/module/unit: portald/module/unit/")
set(fault_refuses_link_across_road
    "relay_unit \\(portald/relay/unit, portal_relay\\) links shared_groups_unit \\(portald/shared_groups/unit, portal_shared_groups\\)")
set(fault_refuses_link_across_module
    "auth_unit \\(portald/auth/unit, portal_auth\\) links endpoints_unit \\(portald/endpoints/unit, portal_endpoints\\)")
set(fault_refuses_link_up_the_enrollment_daemon
    "keys_unit \\(tv_enroll/keys/unit, enroll_keys\\) links writer_unit \\(tv_enroll/writer/unit, enroll_writer\\)")
set(fault_refuses_include_up_the_enrollment_daemon
    "keys_unit \\(tv_enroll/keys/unit, enroll_keys\\) includes tv_enroll/writer/unit/include \\(enroll_writer\\)")
set(fault_refuses_layer_circle "layers portal_agent_status, portal_relay may link each other in a circle")
foreach(check refuses_link_up refuses_include_up refuses_stale_exception
        refuses_product_link_to_test_kit refuses_product_include_of_test_kit
        refuses_shared_include_prefix refuses_prefix_not_its_component
        refuses_nested_prefix_not_its_component refuses_prefix_not_its_path refuses_link_across_road
        refuses_link_across_module refuses_link_up_the_enrollment_daemon
        refuses_include_up_the_enrollment_daemon refuses_layer_circle)
    add_test(NAME layers.${check}
        COMMAND ${CMAKE_COMMAND} -DGRAPH=${CMAKE_SOURCE_DIR}/cmake/layers_fixture_graph.cmake
                -DTABLE=${CMAKE_SOURCE_DIR}/cmake/layers.cmake -P ${CMAKE_SOURCE_DIR}/cmake/CheckLayers.cmake)
    set_tests_properties(layers.${check} PROPERTIES PASS_REGULAR_EXPRESSION "${fault_${check}}"
        FAIL_REGULAR_EXPRESSION "(test_program_unit|bench_unit|kit2_unit) \\(|prefix (named_unit|api/unit|portald/part_unit)/")
endforeach()
