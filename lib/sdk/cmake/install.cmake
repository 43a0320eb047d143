# Installs libvurex.so with vurex.h, a CMake package (find_package(Vurex), targets Vurex::vurex and Vurex::core) and
# vurex.pc; the headers of the core classes below include/vurex; the default settings and the sample calibration
# below share/vurex.
include(CMakePackageConfigHelpers)

option(VUREX_INSTALL_DEBUG_INFO "Keep the debug information in the installed libvurex.so" OFF)

install(TARGETS vurex EXPORT VurexTargets
    LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
    RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(FILES ${PROJECT_SOURCE_DIR}/include/vurex.h DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
if(NOT VUREX_INSTALL_DEBUG_INFO)
    # The build tree keeps its debug information for debugging; the package leaves it out (most of the file's size).
    if(NOT CMAKE_STRIP)
        message(FATAL_ERROR "No strip program: give -DVUREX_INSTALL_DEBUG_INFO=ON to install with debug information")
    endif()
    install(CODE "
        set(vurex_installed \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_LIBDIR}/$<TARGET_FILE_NAME:vurex>\")
        execute_process(COMMAND \"${CMAKE_STRIP}\" --strip-debug \"\${vurex_installed}\" RESULT_VARIABLE vurex_strip)
        if(NOT vurex_strip EQUAL 0)
            message(FATAL_ERROR \"Could not strip \${vurex_installed}\")
        endif()")
endif()

# The public headers of the core (their classes' type information is exported): every library of libvurex.so but
# the platform stand-ins, and the schema headers generated for utils_data; below include/vurex. Nothing of
# platform/ is installed: a program that uses the core finds its own CUDA, NPP or camera SDK headers (or none), and
# the core's headers name CUDA types only through halvex/common/cuda_fwd.hpp. The two headers whose declarations
# need a runtime header (cudaError_t, NppStreamContext) are for the library's own sources and stay out.
set(vurex_core_includedir ${CMAKE_INSTALL_INCLUDEDIR}/vurex)
vurex_shared_archives(vurex_header_libraries)
foreach(library IN LISTS vurex_header_libraries)
    get_target_property(library_dir ${library} SOURCE_DIR)
    file(RELATIVE_PATH library_rel "${PROJECT_SOURCE_DIR}" "${library_dir}")
    if(IS_DIRECTORY "${library_dir}/include" AND NOT library_rel MATCHES "^platform/")
        install(DIRECTORY "${library_dir}/include/" DESTINATION ${vurex_core_includedir}
            FILES_MATCHING PATTERN "*.hpp" PATTERN "*.h"
            PATTERN "cuda_assert.hpp" EXCLUDE PATTERN "npp_context.hpp" EXCLUDE)
    endif()
endforeach()
install(DIRECTORY "${PROJECT_BINARY_DIR}/lib/utils_data/generated/" DESTINATION ${vurex_core_includedir}
    FILES_MATCHING PATTERN "*.h")

install(DIRECTORY ${PROJECT_SOURCE_DIR}/share/settings ${PROJECT_SOURCE_DIR}/share/calibrations
    DESTINATION ${CMAKE_INSTALL_DATADIR}/vurex)

set(vurex_cmake_dir ${CMAKE_INSTALL_LIBDIR}/cmake/Vurex)
set(VUREX_CORE_INCLUDE_DIR ${vurex_core_includedir})
set(VUREX_DATA_DIR ${CMAKE_INSTALL_DATADIR}/vurex)
install(EXPORT VurexTargets NAMESPACE Vurex:: DESTINATION ${vurex_cmake_dir})
configure_package_config_file(${CMAKE_CURRENT_SOURCE_DIR}/cmake/VurexConfig.cmake.in
    ${CMAKE_CURRENT_BINARY_DIR}/VurexConfig.cmake
    INSTALL_DESTINATION ${vurex_cmake_dir}
    PATH_VARS VUREX_CORE_INCLUDE_DIR VUREX_DATA_DIR)
write_basic_package_version_file(${CMAKE_CURRENT_BINARY_DIR}/VurexConfigVersion.cmake
    VERSION ${PROJECT_VERSION} COMPATIBILITY SameMajorVersion)
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/VurexConfig.cmake ${CMAKE_CURRENT_BINARY_DIR}/VurexConfigVersion.cmake
    DESTINATION ${vurex_cmake_dir})

# The prefix is taken from the pkg-config file's own place, so a relocated install still works.
file(RELATIVE_PATH vurex_pc_to_prefix "/prefix/${CMAKE_INSTALL_LIBDIR}/pkgconfig" "/prefix")
configure_file(${CMAKE_CURRENT_SOURCE_DIR}/cmake/vurex.pc.in ${CMAKE_CURRENT_BINARY_DIR}/vurex.pc @ONLY)
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/vurex.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
