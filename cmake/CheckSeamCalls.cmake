# cmake -DBINARY=<program or module> -P CheckSeamCalls.cmake
# Fails when a product links a test seam or test-only observer: a function whose
# name starts with TEST_ is for tests alone.
find_program(NM nm REQUIRED)
find_program(GREP grep REQUIRED)
execute_process(COMMAND ${NM} -C --defined-only ${BINARY}
                COMMAND ${GREP} -E "(^| |::)TEST_[A-Za-z0-9_]*"
                OUTPUT_VARIABLE seams RESULTS_VARIABLE status)
list(GET status 0 nm_failed)
if(nm_failed)
    message(FATAL_ERROR "nm could not read ${BINARY}")
endif()
if(seams)
    string(REGEX REPLACE "(^|\n)[0-9a-f]* [A-Za-z] " "\\1  " shown "${seams}")
    message(FATAL_ERROR "${BINARY} calls test seams, which the product must not:\n${shown}")
endif()
