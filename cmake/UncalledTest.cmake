# The test that cmake/uncalled_functions.txt lists every function the product
# declares and does not call, each with a test that runs it and what it is kept
# for; the calls are read from the products of the call-graph build (make calls).
find_package(Python3 REQUIRED COMPONENTS Interpreter)
include(${CMAKE_SOURCE_DIR}/cmake/layers.cmake)
set(KELTO_CALLS_DIR ${CMAKE_SOURCE_DIR}/build-calls CACHE PATH "The call-graph build the uncalled check reads")
add_test(NAME uncalled.listed_each_with_its_test
    COMMAND Python3::Interpreter ${CMAKE_SOURCE_DIR}/cmake/CheckUncalled.py ${CMAKE_SOURCE_DIR}
            ${CMAKE_SOURCE_DIR}/cmake/uncalled_functions.txt ${KELTO_CALLS_DIR}/products.txt ${KELTO_TEST_KITS})

# The check itself, on the small trees of cmake/test/uncalled, each built as the
# call-graph build builds the products: "kept" holds a list the check must pass (a
# call by a macro, a pointer or an interface, a module's export, a test kit's call,
# a name in a comment or a text, a seam, a test through its fixture), "planted" one
# fault of each kind, which it must name; planted with a seam called by its program
# must not build.
set(uncalled_fixture ${CMAKE_SOURCE_DIR}/cmake/test/uncalled)
function(uncalled_fixture_test name tree pass fail)
    add_test(NAME uncalled.${name}
        COMMAND ${CMAKE_COMMAND} -DTREE=${uncalled_fixture}/${tree} -DBIN=${CMAKE_BINARY_DIR}/uncalled_fixture/${name}
                -DCHECK=${CMAKE_SOURCE_DIR}/cmake/CheckUncalled.py -DPYTHON=${Python3_EXECUTABLE}
                -DKELTO_CMAKE_DIR=${CMAKE_SOURCE_DIR}/cmake ${ARGN} -P ${CMAKE_SOURCE_DIR}/cmake/UncalledFixture.cmake)
    set_tests_properties(uncalled.${name} PROPERTIES PASS_REGULAR_EXPRESSION "${pass}" FAIL_REGULAR_EXPRESSION "${fail}")
endfunction()

uncalled_fixture_test(passes_a_kept_list kept
    "^4 functions the product does not call, each run by its test and kept for a reason \\(12 declared\\)" "fault|did not build")
uncalled_fixture_test(refuses_planted_caller planted "unit_listed has a caller in the product" "unit_(forgotten|untested|wrong_test) has a caller|did not build")
uncalled_fixture_test(refuses_planted_uncalled planted
    "unit_forgotten \\(common/unit/include/unit/unit\\.h\\) has no caller in the product and is not listed"
    "unit_(listed|untested|wrong_test) \\([^\n]* is not listed|did not build")
uncalled_fixture_test(refuses_uncalled_of_a_called_name planted
    "unit::Box::size \\(common/unit/include/unit/containers\\.hpp\\) has no caller in the product and is not listed"
    "unit::Bag::size|did not build")
uncalled_fixture_test(refuses_one_reached_only_from_a_listed_one planted
    "unit_behind_listed \\(common/unit/include/unit/unit\\.h\\) has no caller in the product and is not listed" "did not build")
uncalled_fixture_test(refuses_listed_without_test planted "unit_untested: no test Unit\\.Missing" "unit_listed: |did not build")
uncalled_fixture_test(refuses_test_that_does_not_call planted "unit_wrong_test: test Unit\\.Other does not call it" "unit_listed: |did not build")
uncalled_fixture_test(refuses_a_line_without_reason planted "unit_wrong_test \\(line 3\\) does not say what it is kept for"
    "unit_(listed|untested) \\(line|did not build")
uncalled_fixture_test(refuses_a_listed_seam planted "TEST_unit_seam is a seam for tests: a seam is never listed" "did not build")
uncalled_fixture_test(refuses_a_product_call_to_a_seam planted "calls test seams[^T]*TEST_unit_seam"
    "fault" -DPLANT_SEAM_CALL=ON)
