# cmake -DTREE=<fixture> -DBIN=<folder> -DCHECK=<CheckUncalled.py> -DPYTHON=<python3>
#       -DKELTO_CMAKE_DIR=<cmake/> [-DPLANT_SEAM_CALL=ON] -P UncalledFixture.cmake
# Builds a fixture's products as `make calls` builds the manager's, then runs the
# uncalled check on it; prints what the build or the check said, for the test's
# expressions to hold.
file(REMOVE_RECURSE ${BIN})
execute_process(COMMAND ${CMAKE_COMMAND} -S ${TREE} -B ${BIN} -G Ninja
                        -DKELTO_CMAKE_DIR=${KELTO_CMAKE_DIR} -DPLANT_SEAM_CALL=${PLANT_SEAM_CALL}
                RESULT_VARIABLE failed OUTPUT_VARIABLE said ERROR_VARIABLE said)
if(NOT failed)
    execute_process(COMMAND ${CMAKE_COMMAND} --build ${BIN}
                    RESULT_VARIABLE failed OUTPUT_VARIABLE said ERROR_VARIABLE said)
endif()
if(failed)
    message("the fixture's products did not build:\n${said}")
    return()
endif()
execute_process(COMMAND ${PYTHON} ${CHECK} ${TREE} ${TREE}/uncalled_functions.txt ${BIN}/products.txt common/testkit
                OUTPUT_VARIABLE said ERROR_VARIABLE said)
message("${said}")
