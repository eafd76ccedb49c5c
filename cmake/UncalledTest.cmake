# The test that cmake/uncalled_functions.txt lists every function the product
# declares and does not call, each with a test that runs it.
find_package(Python3 REQUIRED COMPONENTS Interpreter)
include(${CMAKE_SOURCE_DIR}/cmake/layers.cmake)
add_test(NAME uncalled.listed_each_with_its_test
    COMMAND Python3::Interpreter ${CMAKE_SOURCE_DIR}/cmake/CheckUncalled.py ${CMAKE_SOURCE_DIR}
            ${CMAKE_SOURCE_DIR}/cmake/uncalled_functions.txt ${KELTO_TEST_KITS})

# The check itself, on cmake/test/uncalled: "kept" holds a list the check must
# pass (a call by a macro or a pointer, a module's export, a test kit's call, a name in a comment or
# a text, an override, a seam, a test through its fixture), "planted" one fault
# of each kind, which it must name.
set(uncalled_fixture ${CMAKE_SOURCE_DIR}/cmake/test/uncalled)
function(uncalled_fixture_test name tree pass fail)
    add_test(NAME uncalled.${name}
        COMMAND Python3::Interpreter ${CMAKE_SOURCE_DIR}/cmake/CheckUncalled.py ${uncalled_fixture}/${tree}
                ${uncalled_fixture}/${tree}/uncalled_functions.txt common/testkit)
    set_tests_properties(uncalled.${name} PROPERTIES PASS_REGULAR_EXPRESSION "${pass}" FAIL_REGULAR_EXPRESSION "${fail}")
endfunction()

uncalled_fixture_test(passes_a_kept_list kept "^4 functions the product does not call, each run by its test \\(9 declared\\)" "fault")
uncalled_fixture_test(refuses_planted_caller planted "unit_listed has a caller in the product" "unit_(forgotten|untested|wrong_test) has a caller")
uncalled_fixture_test(refuses_planted_uncalled planted
    "unit_forgotten \\(common/unit/include/unit/unit\\.h\\) has no caller in the product and is not listed"
    "unit_(listed|untested|wrong_test) \\([^\n]* is not listed")
uncalled_fixture_test(refuses_listed_without_test planted "unit_untested: no test Unit\\.Missing" "unit_listed: ")
uncalled_fixture_test(refuses_test_that_does_not_call planted "unit_wrong_test: test Unit\\.Other does not call it" "unit_listed: ")
