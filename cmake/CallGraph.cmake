# KELTO_CALL_GRAPH (`make calls`, in build-calls/) builds the products unoptimised,
# each function in a section of its own, and links them with unreferenced sections
# dropped: what is left in a program or module is what it can reach, so the uncalled
# check reads the calls from the linker and not from names. Nothing is inlined at
# -O0, so a call folded into its caller still shows.
option(KELTO_CALL_GRAPH "Build the products for the uncalled check (make calls)" OFF)
set(KELTO_CMAKE_DIR ${CMAKE_CURRENT_LIST_DIR})
if(KELTO_CALL_GRAPH)
    add_compile_options(-O0 -g0 -ffunction-sections -fdata-sections)
    add_link_options(-Wl,--gc-sections)
endif()
