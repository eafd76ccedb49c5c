# cmake -DBINARY=<program or module> -P CheckSeamCalls.cmake
# Fails when a product links a test seam or test-only observer: a function whose
# name starts with TEST_ is for tests alone.
find_program(NM nm REQUIRED)
execute_process(COMMAND ${NM} -C --defined-only ${BINARY} OUTPUT_VARIABLE symbols RESULTS_VARIABLE failed)
if(failed)
    message(FATAL_ERROR "nm could not read ${BINARY}")
endif()
string(REGEX MATCHALL "[^\n]*[^A-Za-z0-9_]TEST_[A-Za-z0-9_]*[^\n]*" seams "${symbols}")
if(seams)
    list(TRANSFORM seams REPLACE "^[0-9a-f]* [A-Za-z] " "")
    list(JOIN seams "\n  " shown)
    message(FATAL_ERROR "${BINARY} calls test seams, which the product must not:\n  ${shown}")
endif()
