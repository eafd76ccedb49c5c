# The engine and the daemons allocate through jemalloc, which returns freed
# memory to the system and keeps its arenas per thread. The sanitizer builds
# keep the sanitizers' own allocator.
function(kelto_link_allocator target)
    if(NOT KELTO_SANITIZE)
        target_link_libraries(${target} PRIVATE PkgConfig::JEMALLOC)
    endif()
endfunction()
