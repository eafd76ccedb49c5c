# cmake -DGRAPH=<link_graph.cmake> -DTABLE=<layers.cmake> -P CheckLayers.cmake
#
# Fails when a target links a target, or includes a folder, of a layer its own
# layer may not link,
# when a target's folder belongs to no layer, or when a listed exception no
# longer exists.

cmake_minimum_required(VERSION 3.25)

include(${TABLE})
# Read second, so a test graph may add to the table.
include(${GRAPH})

function(layer_of dir out)
    set(best "")
    set(best_len -1)
    foreach(entry ${KELTO_LAYER_FOLDERS})
        string(REPLACE "=" ";" pair "${entry}")
        list(GET pair 0 folder)
        list(GET pair 1 layer)
        string(LENGTH "${folder}" len)
        if((dir STREQUAL folder OR dir MATCHES "^${folder}/") AND len GREATER best_len)
            set(best ${layer})
            set(best_len ${len})
        endif()
    endforeach()
    set(${out} "${best}" PARENT_SCOPE)
endfunction()

set(exceptions "")
foreach(entry ${KELTO_LAYER_EXCEPTIONS})
    if(NOT entry MATCHES "^([^ ]+) -> ([^ :]+): .+$")
        message(FATAL_ERROR "exception without the form \"from -> to: reason\": ${entry}")
    endif()
    list(APPEND exceptions "${CMAKE_MATCH_1}>${CMAKE_MATCH_2}")
endforeach()

# One arrow from target t (of layer from) to name, which lies in folder dir; a
# macro, so that it adds to the lists of the caller.
macro(check_arrow t from verb name dir)
    math(EXPR checked "${checked} + 1")
    layer_of("${dir}" to)
    if(to STREQUAL "${from}" OR to IN_LIST KELTO_LAYER_MAY_LINK_${from})
        # allowed
    elseif("${t}>${name}" IN_LIST exceptions)
        list(APPEND used "${t}>${name}")
    elseif("${verb}" STREQUAL "links")
        list(APPEND faults "${t} (${KELTO_DIR_${t}}, ${from}) links ${name} (${dir}, ${to})")
    else()
        list(APPEND faults "${t} (${KELTO_DIR_${t}}, ${from}) includes ${name} (${to})")
    endif()
endmacro()

set(faults "")
set(used "")
set(checked 0)
foreach(t ${KELTO_TARGETS})
    layer_of("${KELTO_DIR_${t}}" from)
    if(from STREQUAL "")
        list(APPEND faults "${t} (${KELTO_DIR_${t}}): its folder belongs to no layer")
        continue()
    endif()
    foreach(dep ${KELTO_LINKS_${t}})
        check_arrow(${t} ${from} links ${dep} "${KELTO_DIR_${dep}}")
    endforeach()
    foreach(dir ${KELTO_INCLUDES_${t}})
        check_arrow(${t} ${from} includes ${dir} ${dir})
    endforeach()
endforeach()

foreach(e ${exceptions})
    if(NOT e IN_LIST used)
        string(REPLACE ">" " -> " e "${e}")
        list(APPEND faults "exception ${e} is no longer needed: remove it from the table")
    endif()
endforeach()

list(LENGTH KELTO_TARGETS targets)
list(LENGTH used excused)
if(faults)
    list(JOIN faults "\n  " text)
    message(FATAL_ERROR "links that break the layers:\n  ${text}")
endif()
message(STATUS "${targets} targets, ${checked} links and include folders, ${excused} known exceptions")
