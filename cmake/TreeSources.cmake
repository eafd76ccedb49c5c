# tree_sources(<root> <out>): the C and C++ sources of every top folder of <root>,
# relative to it, but the build folders and the hidden ones; read by the checks
# that walk the whole tree (CheckHomes.cmake, CheckOpeningLines.cmake).
function(tree_sources root out)
    file(GLOB tops RELATIVE ${root} LIST_DIRECTORIES true ${root}/*)
    set(sources "")
    foreach(top ${tops})
        if(IS_DIRECTORY ${root}/${top} AND NOT top MATCHES "^(build|\\.)")
            file(GLOB_RECURSE found RELATIVE ${root} ${root}/${top}/*.c ${root}/${top}/*.cc
                 ${root}/${top}/*.cpp ${root}/${top}/*.cxx ${root}/${top}/*.h ${root}/${top}/*.hh
                 ${root}/${top}/*.hpp ${root}/${top}/*.ipp ${root}/${top}/*.inl)
            list(APPEND sources ${found})
        endif()
    endforeach()
    set(${out} ${sources} PARENT_SCOPE)
endfunction()
