# Builds PROJECT against the package installed in ROOT/prefix, once through find_package(Vurex) and once through
# pkg-config, and runs both programs in a fresh working directory that holds the fixture files of MAKE_FIXTURES.
set(prefix "${ROOT}/prefix")
set(work "${ROOT}/work")
file(REMOVE_RECURSE "${work}")
file(MAKE_DIRECTORY "${work}/settings")

include("${CMAKE_CURRENT_LIST_DIR}/run_command.cmake")

# find_package(Vurex)
run(${CMAKE_COMMAND} -S "${PROJECT}" -B "${work}/build" "-DCMAKE_PREFIX_PATH=${prefix}"
    "-DCMAKE_C_COMPILER=${C_COMPILER}" "-DCMAKE_C_FLAGS=${EXTRA_FLAGS}" "-DCMAKE_EXE_LINKER_FLAGS=${EXTRA_FLAGS}")
run(${CMAKE_COMMAND} --build "${work}/build")

# pkg-config
find_program(PKG_CONFIG pkg-config REQUIRED)
set(ENV{PKG_CONFIG_PATH} "${prefix}/lib/pkgconfig")
execute_process(COMMAND ${PKG_CONFIG} --cflags --libs vurex OUTPUT_VARIABLE flags RESULT_VARIABLE result
                OUTPUT_STRIP_TRAILING_WHITESPACE)
if(NOT result EQUAL 0 OR NOT flags MATCHES "-lvurex")
    message(FATAL_ERROR "pkg-config --cflags --libs vurex gave '${flags}'")
endif()
separate_arguments(flags UNIX_COMMAND "${flags}")
separate_arguments(extra UNIX_COMMAND "${EXTRA_FLAGS}")
file(GLOB sources "${PROJECT}/*.c")
run(${C_COMPILER} -std=c11 -Wall -Wextra -pedantic -Werror ${extra} ${sources} ${flags}
    "-Wl,-rpath,${prefix}/lib" -o "${work}/vurex_app_pkgconfig")

# The measurement and session files that the program reads, made with the core beforehand.
run("${MAKE_FIXTURES}" "${work}")
run("${work}/build/vurex_app" "${work}/settings" "${work}")
run("${work}/vurex_app_pkgconfig" "${work}/settings" "${work}")
