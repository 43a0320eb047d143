# vurex_layering_check(): ctest entries that keep the libraries' layering. The links are read from the targets when
# the tree is configured; cmake/check_layering.cmake holds the levels and fails on an upward link or a circle. Call it
# after every library is added.
function(vurex_layering_check)
    get_property(libraries GLOBAL PROPERTY VUREX_SHARED_ARCHIVES)
    set(lines "")
    foreach(library IN LISTS libraries)
        string(APPEND lines "${library}\n")  # listed even without links, so it needs a level too
        get_target_property(links ${library} LINK_LIBRARIES)
        foreach(linked IN LISTS links)
            if(linked IN_LIST libraries)
                string(APPEND lines "${library} ${linked}\n")
            endif()
        endforeach()
    endforeach()
    file(WRITE "${CMAKE_BINARY_DIR}/library_links.txt" "${lines}")
    set(check "${PROJECT_SOURCE_DIR}/cmake/check_layering.cmake")
    add_test(NAME Layering.LibrariesLinkOnlyDownwards
        COMMAND ${CMAKE_COMMAND} "-DLINKS=${CMAKE_BINARY_DIR}/library_links.txt" -P "${check}")
    set_tests_properties(Layering.LibrariesLinkOnlyDownwards PROPERTIES TIMEOUT 60)
    # The check itself: each row passes only when the check reports its fault.
    set(rows
        "upward|utils_common:utils_data|links upward: utils_common -> utils_data"
        "circle|utils_devices:utils_factory,utils_factory:utils_devices|links in a circle: utils_devices"
        "unknown|sdk:utils_elsewhere|library without a level: utils_elsewhere")
    foreach(row IN LISTS rows)
        string(REPLACE "|" ";" fields "${row}")
        list(GET fields 0 name)
        list(GET fields 1 edges)
        list(GET fields 2 expected)
        add_test(NAME Layering/Rejects.${name} COMMAND ${CMAKE_COMMAND} "-DEDGES=${edges}" -P "${check}")
        set_tests_properties(Layering/Rejects.${name} PROPERTIES PASS_REGULAR_EXPRESSION "${expected}" TIMEOUT 60)
    endforeach()
endfunction()
