# Installs the build tree into ROOT/prefix, replacing an earlier install.
file(REMOVE_RECURSE "${ROOT}")
execute_process(COMMAND ${CMAKE_COMMAND} --install "${BINARY_DIR}" --prefix "${ROOT}/prefix" RESULT_VARIABLE result)
if(NOT result EQUAL 0)
    message(FATAL_ERROR "cmake --install failed")
endif()
foreach(file IN ITEMS include/vurex.h lib/pkgconfig/vurex.pc lib/cmake/Vurex/VurexConfig.cmake
        include/vurex/halvex/data/measurement.hpp include/vurex/halvex/data/fb/measurement_generated.h
        share/vurex/settings/core.settings share/vurex/calibrations/simproduct/init.xml
        share/vurex/calibrations/delvane1-synth/init.xml share/vurex/calibrations/kx407-synth/references/white.qv3
        share/vurex/calibrations/vn407-synth/scene.qv3 share/vurex/userplugins/userplugin.xsd)
    if(NOT EXISTS "${ROOT}/prefix/${file}")
        message(FATAL_ERROR "the install lacks ${file}")
    endif()
endforeach()
# The installed user plug-in schema is the one the library embeds: its namespace is the one the sample plug-ins name.
file(READ "${ROOT}/prefix/share/vurex/userplugins/userplugin.xsd" schema)
file(READ "${ROOT}/prefix/share/vurex/userplugins/ndvi.xml" sample_plugin)
string(REGEX MATCH "targetNamespace=\"[^\"]*\"" schema_namespace "${schema}")
string(REGEX MATCH "xmlns=\"[^\"]*\"" plugin_namespace "${sample_plugin}")
string(REPLACE "targetNamespace=" "xmlns=" schema_namespace "${schema_namespace}")
if(NOT schema_namespace STREQUAL plugin_namespace)
    message(FATAL_ERROR "the installed userplugin.xsd has ${schema_namespace}, the sample plug-ins ${plugin_namespace}")
endif()
# No header of our SDK stand-ins is installed, and no installed header includes one (or a header of the SDKs they
# stand for): a program that uses the core sees its own CUDA, NPP and camera SDK headers, if any.
file(GLOB_RECURSE installed_headers "${ROOT}/prefix/include/*")
foreach(header IN LISTS installed_headers)
    get_filename_component(name "${header}" NAME)
    if(name MATCHES "^(cuda_runtime\\.h|npp\\.h|bgapi2_.*|VmbCPP\\.h|vmbcpp_sim\\.hpp)$" OR header MATCHES "/halvex_cuda/")
        message(FATAL_ERROR "the install holds the stand-in header ${header}")
    endif()
    file(STRINGS "${header}" sdk_includes REGEX "^#include [<\"](cuda_runtime\\.h|npp\\.h|halvex_cuda/|bgapi2_|VmbCPP/)")
    if(sdk_includes)
        message(FATAL_ERROR "the installed ${header} includes an SDK header: ${sdk_includes}")
    endif()
endforeach()
# The package comes without debug information unless the build asks for it (VUREX_INSTALL_DEBUG_INFO).
file(GLOB library "${ROOT}/prefix/lib/libvurex.so.*.*.*")
execute_process(COMMAND "${READELF}" --section-headers ${library} OUTPUT_VARIABLE sections RESULT_VARIABLE result)
if(NOT result EQUAL 0)
    message(FATAL_ERROR "readelf failed on '${library}'")
endif()
if(sections MATCHES "\\.debug_info" AND NOT DEBUG_INFO)
    message(FATAL_ERROR "the installed ${library} holds debug information")
endif()
