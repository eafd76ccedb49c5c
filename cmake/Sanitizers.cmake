# KELTO_SANITIZE builds everything with AddressSanitizer and
# UndefinedBehaviorSanitizer (`make test-asan`). KELTO_FUZZ adds libFuzzer's
# coverage hooks on top and builds the fuzz/<target>/<name>.cpp programs
# (`make fuzz`); libFuzzer ships with clang only.
option(KELTO_SANITIZE "Build with AddressSanitizer and UndefinedBehaviorSanitizer" OFF)
option(KELTO_FUZZ "Build the libFuzzer programs under fuzz/ (needs clang++)" OFF)

if(KELTO_FUZZ)
    if(NOT CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
        message(FATAL_ERROR "KELTO_FUZZ needs clang++ (-DCMAKE_CXX_COMPILER=clang++)")
    endif()
    set(KELTO_SANITIZE ON)
    add_compile_options(-fsanitize=fuzzer-no-link)
endif()

if(KELTO_SANITIZE)
    # The checks stay recoverable so that cmake/ubsan.supp can skip those
    # outside headers trip; UBSAN_OPTIONS=halt_on_error=1 (set by `make
    # test-asan` and fuzz/run.sh) makes every other report stop the program.
    add_compile_options(-fsanitize=address,undefined -fno-omit-frame-pointer)
    if(CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
        # RapidJSON 1.1's full-precision number reader counts the leading
        # zeros of 0; clang's check for that cannot be skipped by a list.
        add_compile_options(-fno-sanitize=builtin)
    endif()
    add_link_options(-fsanitize=address,undefined)
    if(NOT KELTO_FUZZ)
        # Line tables are enough for the reports' stacks; full debug info at -O2
        # doubles the time and the disk the whole instrumented suite takes. -Og
        # rather than -O1: g++ -O1 under the sanitizers takes libstdc++'s own
        # std::optional, std::regex and container moves for reads of
        # uninitialised memory, which a build that fails on warnings cannot carry.
        add_compile_options(-Og -g1)
    endif()
endif()

if(KELTO_FUZZ)
    add_subdirectory(${CMAKE_SOURCE_DIR}/fuzz ${CMAKE_BINARY_DIR}/fuzz)
endif()
