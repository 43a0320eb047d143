# Fails when a library of the tree links one on a higher level, or when libraries link in a circle, so the layering
# stays as it is. Run as a ctest entry:
#   cmake -DLINKS=<file> -P check_layering.cmake   one "<library> [<linked library>]" per line (vurex_layering_check)
#   cmake -DEDGES=a:b,c:d -P check_layering.cmake  the same links written inline (the check's own tests)
# A library may link those on its own level or below. A new library needs a level here.
cmake_minimum_required(VERSION 3.20)
set(levels
    "platform_cuda platform_npp platform_bgapi2 platform_vmbcpp"
    "utils_common"
    "utils_data utils_data_cuda"
    "utils_factory utils_delvane_common utils_delvane_processing utils_devices utils_computation_cuda utils_userplugin_cuda utils_userplugin utils_pansharpening"
    "mods_delvane mods_ketrane mods_soravin utils_processing utils_acquisition"
    "utils_worker"
    "sdk")

set(index 0)
foreach(level IN LISTS levels)
    separate_arguments(names UNIX_COMMAND "${level}")
    foreach(name IN LISTS names)
        set(level_of_${name} ${index})
    endforeach()
    math(EXPR index "${index} + 1")
endforeach()

set(pairs "")
if(DEFINED LINKS)
    file(STRINGS "${LINKS}" lines)
    foreach(line IN LISTS lines)
        string(REPLACE " " ":" pair "${line}")
        list(APPEND pairs "${pair}")
    endforeach()
else()
    string(REPLACE "," ";" pairs "${EDGES}")
endif()

set(libraries "")
set(faults "")
foreach(pair IN LISTS pairs)
    string(REPLACE ":" ";" ends "${pair}")
    list(GET ends 0 from)
    list(APPEND libraries ${from})
    list(LENGTH ends count)
    if(count LESS 2)
        continue()
    endif()
    list(GET ends 1 to)
    list(APPEND libraries ${to})
    list(APPEND links_of_${from} ${to})
    if(DEFINED level_of_${from} AND DEFINED level_of_${to} AND level_of_${to} GREATER level_of_${from})
        list(APPEND faults "links upward: ${from} -> ${to}")
    endif()
endforeach()
list(REMOVE_DUPLICATES libraries)

foreach(library IN LISTS libraries)
    if(NOT DEFINED level_of_${library})
        list(APPEND faults "library without a level: ${library} (give it one in cmake/check_layering.cmake)")
    endif()
    # Everything the library reaches; reaching itself closes a circle.
    set(reached "")
    set(frontier ${links_of_${library}})
    while(frontier)
        list(POP_FRONT frontier next)
        if(next IN_LIST reached)
            continue()
        endif()
        list(APPEND reached ${next})
        list(APPEND frontier ${links_of_${next}})
    endwhile()
    if(library IN_LIST reached)
        list(APPEND faults "links in a circle: ${library}")
    endif()
endforeach()

if(faults)
    list(JOIN faults "\n" text)
    message(FATAL_ERROR "${text}")
endif()
list(LENGTH libraries count)
message(STATUS "${count} libraries link only downwards")
