# Installs libvurex.so with vurex.h, a CMake package (find_package(Vurex), target Vurex::vurex) and vurex.pc.
include(CMakePackageConfigHelpers)

install(TARGETS vurex EXPORT VurexTargets
    LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
    RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(FILES ${PROJECT_SOURCE_DIR}/include/vurex.h DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})

set(vurex_cmake_dir ${CMAKE_INSTALL_LIBDIR}/cmake/Vurex)
install(EXPORT VurexTargets NAMESPACE Vurex:: DESTINATION ${vurex_cmake_dir})
configure_package_config_file(${CMAKE_CURRENT_SOURCE_DIR}/cmake/VurexConfig.cmake.in
    ${CMAKE_CURRENT_BINARY_DIR}/VurexConfig.cmake
    INSTALL_DESTINATION ${vurex_cmake_dir})
write_basic_package_version_file(${CMAKE_CURRENT_BINARY_DIR}/VurexConfigVersion.cmake
    VERSION ${PROJECT_VERSION} COMPATIBILITY SameMajorVersion)
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/VurexConfig.cmake ${CMAKE_CURRENT_BINARY_DIR}/VurexConfigVersion.cmake
    DESTINATION ${vurex_cmake_dir})

# The prefix is taken from the pkg-config file's own place, so a relocated install still works.
file(RELATIVE_PATH vurex_pc_to_prefix "/prefix/${CMAKE_INSTALL_LIBDIR}/pkgconfig" "/prefix")
configure_file(${CMAKE_CURRENT_SOURCE_DIR}/cmake/vurex.pc.in ${CMAKE_CURRENT_BINARY_DIR}/vurex.pc @ONLY)
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/vurex.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
