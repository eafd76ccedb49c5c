# kelto_product(<target> [<install arguments>...]): installs a deliverable into the
# home, a program into bin/ and a module into lib/, and counts it among the products:
# the programs and modules whose links show what the product calls (make calls).
function(kelto_product target)
    get_target_property(type ${target} TYPE)
    if(type STREQUAL "EXECUTABLE")
        install(TARGETS ${target} RUNTIME DESTINATION bin ${ARGN})
    else()
        install(TARGETS ${target} LIBRARY DESTINATION lib ${ARGN})
    endif()
    set_property(GLOBAL APPEND PROPERTY KELTO_PRODUCTS ${target})
    if(KELTO_CALL_GRAPH)
        # A seam is for tests alone: a product that links one does not build.
        add_custom_command(TARGET ${target} POST_BUILD
            COMMAND ${CMAKE_COMMAND} -DBINARY=$<TARGET_FILE:${target}> -P ${KELTO_CMAKE_DIR}/CheckSeamCalls.cmake
            VERBATIM)
    endif()
endfunction()

# Once every product is declared: the target that builds them all, and the list
# of their files the uncalled check reads.
function(kelto_products_done)
    get_property(products GLOBAL PROPERTY KELTO_PRODUCTS)
    add_custom_target(products DEPENDS ${products})
    set(files "")
    foreach(target ${products})
        string(APPEND files "$<TARGET_FILE:${target}>\n")
    endforeach()
    file(GENERATE OUTPUT ${CMAKE_BINARY_DIR}/products.txt CONTENT "${files}")
endfunction()
