# Which CUDA runtime the library is built for (-DVUREX_CUDA=...):
#   standin  our CPU stand-in (platform/cuda, platform/npp): no GPU or toolkit needed; kernels run on the CPU on
#            the stand-in's emulated device (the gpu-route tests)
#   toolkit  the real thing: nvcc compiles every kernel source into libvurex.so (machine code for each architecture
#            of VUREX_CUDA_ARCHITECTURES, PTX of the newest), which links the toolkit's libcudart and NPP; without a
#            device the library takes the host route and logs "No CUDA device found."
# NPP comes from the toolkit or from -DVUREX_NPP_ROOT=<folder with include/ and lib/> (scripts/test --toolkit fetches
# NVIDIA's nvidia-npp package into build/cuda-parts for it, scripts/fetch-cuda-parts). VUREX_NPP_ROOT also lets the stand-in build compare its npp.h
# with NPP's (ctest entry nvcc.npp_declarations).
set(VUREX_CUDA standin CACHE STRING "CUDA runtime: standin (CPU stand-in) or toolkit (nvcc, libcudart, NPP)")
set_property(CACHE VUREX_CUDA PROPERTY STRINGS standin toolkit)
if(NOT VUREX_CUDA MATCHES "^(standin|toolkit)$")
    message(FATAL_ERROR "VUREX_CUDA is standin or toolkit, not '${VUREX_CUDA}'")
endif()
set(VUREX_NPP_ROOT "" CACHE PATH "NPP outside the CUDA toolkit: a folder with include/npp.h and lib/libnpp*.so*")

# What was found under an earlier VUREX_NPP_ROOT is looked for again under a new one.
if(NOT "${VUREX_NPP_ROOT}" STREQUAL "${VUREX_NPP_ROOT_SEARCHED}")
    unset(VUREX_NPP_INCLUDE_DIR CACHE)
    unset(VUREX_CUOBJDUMP CACHE)
    foreach(part IN ITEMS nppc nppial nppidei nppim nppist)
        unset(VUREX_NPP_${part} CACHE)
    endforeach()
    set(VUREX_NPP_ROOT_SEARCHED "${VUREX_NPP_ROOT}" CACHE INTERNAL "VUREX_NPP_ROOT of the last search")
endif()
# The NPP headers, for the toolkit build and for the comparison of the stand-in's npp.h; empty when none are found.
find_path(VUREX_NPP_INCLUDE_DIR npp.h
    HINTS "${VUREX_NPP_ROOT}/include" ENV CUDA_PATH PATH_SUFFIXES include
    PATHS /usr/local/cuda/include NO_DEFAULT_PATH)
if(NOT VUREX_NPP_INCLUDE_DIR)
    set(VUREX_NPP_INCLUDE_DIR "")
endif()

if(NOT VUREX_CUDA STREQUAL "toolkit")
    return()
endif()
if(VUREX_SANITIZE OR VUREX_TSAN OR VUREX_FUZZ)
    message(FATAL_ERROR "VUREX_CUDA=toolkit builds the product: no VUREX_SANITIZE, VUREX_TSAN or VUREX_FUZZ")
endif()

if(NOT DEFINED CMAKE_CUDA_COMPILER AND NOT DEFINED ENV{CUDACXX} AND EXISTS /usr/local/cuda/bin/nvcc)
    set(CMAKE_CUDA_COMPILER /usr/local/cuda/bin/nvcc)
endif()
set(CMAKE_CUDA_HOST_COMPILER "${CMAKE_CXX_COMPILER}" CACHE FILEPATH "Host compiler of nvcc")
# Every program links the shared libcudart, as libvurex.so does: one runtime per process.
set(CMAKE_CUDA_RUNTIME_LIBRARY Shared)

# The architectures: machine code for the oldest one CUDA 13 builds (7.5) and each newer one up to 9.0, PTX of the
# newest, which the driver of a later GPU compiles at load. CI builds for one only (-DVUREX_CUDA_ARCHITECTURES=75).
set(VUREX_CUDA_ARCHITECTURES "75-real;80-real;86-real;87-real;88-real;89-real;90" CACHE STRING
    "CUDA architectures of the kernels (CMAKE_CUDA_ARCHITECTURES form)")
set(CMAKE_CUDA_ARCHITECTURES "${VUREX_CUDA_ARCHITECTURES}")
enable_language(CUDA)
# CMake 3.25 knows no C++20 dialect of nvcc (12.0 and later have it), and takes CXX_STANDARD for CUDA too.
if(NOT CMAKE_CUDA20_STANDARD_COMPILE_OPTION)
    set(CMAKE_CUDA20_STANDARD_COMPILE_OPTION "-std=c++20")
    set(CMAKE_CUDA20_EXTENSION_COMPILE_OPTION "-std=c++20")
    set(CMAKE_CUDA20_COMPILE_FEATURES cuda_std_20)
    list(APPEND CMAKE_CUDA_COMPILE_FEATURES cuda_std_20)
endif()
find_package(CUDAToolkit 13 REQUIRED)
if(CCACHE_PROGRAM)
    set(CMAKE_CUDA_COMPILER_LAUNCHER "${CCACHE_PROGRAM}")
endif()

# NPP: the libraries of the functions the tree calls (core, arithmetic, conversion, morphology, statistics).
if(NOT VUREX_NPP_INCLUDE_DIR)
    message(FATAL_ERROR "No npp.h in the CUDA toolkit: give -DVUREX_NPP_ROOT=<folder with include/ and lib/> "
                        "(scripts/test --toolkit fetches NVIDIA's nvidia-npp package for it)")
endif()
set(VUREX_NPP_LIBRARIES "")
foreach(part IN ITEMS nppc nppial nppidei nppim nppist)
    # NVIDIA's PyPI package carries only the versioned file names.
    find_library(VUREX_NPP_${part} NAMES ${part} lib${part}.so.${CUDAToolkit_VERSION_MAJOR}
        HINTS "${VUREX_NPP_ROOT}/lib" "${CUDAToolkit_LIBRARY_DIR}" NO_DEFAULT_PATH)
    if(NOT VUREX_NPP_${part})
        message(FATAL_ERROR "NPP library ${part} not found in ${VUREX_NPP_ROOT}/lib or ${CUDAToolkit_LIBRARY_DIR}")
    endif()
    list(APPEND VUREX_NPP_LIBRARIES "${VUREX_NPP_${part}}")
endforeach()
message(STATUS "VUREX_CUDA=toolkit: CUDA ${CUDAToolkit_VERSION}, architectures ${CMAKE_CUDA_ARCHITECTURES}, "
               "NPP from ${VUREX_NPP_INCLUDE_DIR}")
# The check of the kernels in libvurex.so (sdk.toolkit_library) reads its machine code with cuobjdump.
find_program(VUREX_CUOBJDUMP cuobjdump HINTS "${CUDAToolkit_BIN_DIR}" "${VUREX_NPP_ROOT}/bin" NO_DEFAULT_PATH)
