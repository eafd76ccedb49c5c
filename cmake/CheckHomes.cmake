# cmake -DROOT=<tree> -DTABLE=<homes.cmake> -DKITS=<layers.cmake> [-DEXTRA=<table>] -P CheckHomes.cmake
#
# Fails when a source outside tests, benchmarks, fuzz programs and test kits
# holds a marker of the table outside its home, or when a home holds none of
# its marker.

cmake_minimum_required(VERSION 3.25)

include(${TABLE})
# KELTO_TEST_KITS: what tests share may use anything.
include(${KITS})
if(EXTRA)
    include(${EXTRA})
endif()

set(kits_regex "")
foreach(kit ${KELTO_TEST_KITS})
    string(APPEND kits_regex "|^${kit}/")
endforeach()
set(skipped "(^|/)(test|tests|bench|fuzz)/${kits_regex}")

include(${CMAKE_CURRENT_LIST_DIR}/TreeSources.cmake)
tree_sources(${ROOT} sources)
list(FILTER sources EXCLUDE REGEX "${skipped}")

# The table runs in threes: home, marker, concept.
list(LENGTH KELTO_HOMES entries)
math(EXPR last "${entries} - 3")
macro(entry i)
    math(EXPR m "${i} + 1")
    math(EXPR c "${i} + 2")
    list(GET KELTO_HOMES ${i} home)
    list(GET KELTO_HOMES ${m} marker)
    list(GET KELTO_HOMES ${c} concept)
endmacro()

set(faults "")
set(held "")
foreach(s ${sources})
    file(READ ${ROOT}/${s} text)
    # A comment that quotes a word or a path holds no copy of it.
    string(REGEX REPLACE "\n[ \t]*(//|/\\*|\\*[ /])[^\n]*" "\n" text "\n${text}")
    foreach(i RANGE 0 ${last} 3)
        entry(${i})
        if(NOT text MATCHES "${marker}")
            continue()
        elseif(s MATCHES "^${home}/")
            list(APPEND held ${i})
        else()
            list(APPEND faults "${s} holds ${marker}, ${concept}: its one home is ${home}")
        endif()
    endforeach()
endforeach()
foreach(i RANGE 0 ${last} 3)
    if(NOT i IN_LIST held)
        entry(${i})
        list(APPEND faults "${home} holds no ${marker} (${concept}): correct the table")
    endif()
endforeach()

if(faults)
    list(JOIN faults "\n  " text)
    message(FATAL_ERROR "a concept is written outside its home:\n  ${text}")
endif()
math(EXPR count "${entries} / 3")
list(LENGTH sources files)
message(STATUS "${count} homes kept over ${files} sources")
