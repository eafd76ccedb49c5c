# cmake -DROOT=<tree> -P CheckOpeningLines.cmake
#
# Fails, naming each file, when a C or C++ source opens with anything but a comment of
# at least three words on what it holds: code, an include guard, #pragma once, a bare
# "//" or a one-word guard comment do not count. Blank lines before the comment do not
# matter; the comment is the run of "//" lines, or the "/* */" block, it opens with.
# Every top folder is read but the build folders and the hidden ones; so is cmake/test,
# but for cmake/test/opening_lines, whose files this check is to refuse.

cmake_minimum_required(VERSION 3.25)

set(skipped "^cmake/test/opening_lines/")

include(${CMAKE_CURRENT_LIST_DIR}/TreeSources.cmake)
tree_sources(${ROOT} sources)
list(FILTER sources EXCLUDE REGEX "${skipped}")
list(SORT sources)

set(faults "")
foreach(s ${sources})
    # The opening comment is all that is read; a few kilobytes hold it.
    file(READ ${ROOT}/${s} head LIMIT 4096)
    string(REGEX REPLACE "^[ \t\r\n]+" "" head "${head}")
    if(head MATCHES "^//")
        string(REGEX MATCH "^//[^\n]*(\n[ \t]*//[^\n]*)*" comment "${head}")
    elseif(head MATCHES "^/\\*")
        string(FIND "${head}" "*/" end)
        if(end GREATER 0)
            math(EXPR end "${end} - 2")
        endif()
        string(SUBSTRING "${head}" 2 ${end} comment)
    elseif(head STREQUAL "")
        list(APPEND faults "${s}: is empty")
        continue()
    elseif(head MATCHES "^#[ \t]*([a-z]+)")
        list(APPEND faults "${s}: opens with #${CMAKE_MATCH_1}, not a comment")
        continue()
    else()
        list(APPEND faults "${s}: opens with code, not a comment")
        continue()
    endif()
    string(REGEX MATCHALL "[A-Za-z][A-Za-z0-9_'-]*" words "${comment}")
    list(LENGTH words count)
    if(count LESS 3)
        list(APPEND faults "${s}: its opening comment has ${count} word(s)")
    endif()
endforeach()

list(LENGTH sources files)
if(faults)
    list(LENGTH faults bad)
    list(JOIN faults "\n  " text)
    message(FATAL_ERROR "${bad} of ${files} sources do not open with a line on what they hold:\n  ${text}")
endif()
message(STATUS "${files} sources open with a line on what they hold")
