# The test that every C and C++ source opens with a line on what it holds.
add_test(NAME opening_lines.every_source_says_what_it_holds
    COMMAND ${CMAKE_COMMAND} -DROOT=${CMAKE_SOURCE_DIR} -P ${CMAKE_SOURCE_DIR}/cmake/CheckOpeningLines.cmake)

# The check itself, on cmake/test/opening_lines: each case passes when the check
# names the file it must refuse, and fails when it names one it must let pass.
set(opening_fixture ${CMAKE_SOURCE_DIR}/cmake/test/opening_lines)
function(opening_fixture_test name pass)
    add_test(NAME opening_lines.${name}
        COMMAND ${CMAKE_COMMAND} -DROOT=${opening_fixture} -P ${CMAKE_SOURCE_DIR}/cmake/CheckOpeningLines.cmake)
    set_tests_properties(opening_lines.${name} PROPERTIES PASS_REGULAR_EXPRESSION "${pass}"
        FAIL_REGULAR_EXPRESSION "(held|block|heldTest|leftover)\\.(c|cpp): ")
endfunction()

# A guard, an include, a bare comment mark, a one-word guard comment and a declaration
# first are refused, under tests/ too; lines after blank ones, a block comment, a test
# that opens with what it tests and a build folder's file are not.
opening_fixture_test(refuses_planted_pragma "common/unit/include/unit/planted\\.h: opens with #pragma")
opening_fixture_test(refuses_planted_include "tests/unit/plantedTest\\.cpp: opens with #include")
opening_fixture_test(refuses_bare_mark "common/unit/src/bare\\.cpp: its opening comment has 0 word")
opening_fixture_test(refuses_guard_comment "common/unit/include/unit/guard\\.h: its opening comment has 1 word")
opening_fixture_test(refuses_code_first "common/unit/src/code\\.c: opens with code")
opening_fixture_test(reads_only_sources_outside_build "5 of 8 sources do not open")
