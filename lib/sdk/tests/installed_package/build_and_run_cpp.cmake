# Builds the C++ application PROJECT against the package installed in ROOT/prefix (find_package(Vurex), with the
# core's headers of the install), and runs it in a fresh working directory.
set(prefix "${ROOT}/prefix")
set(work "${ROOT}/cpp_work")
file(REMOVE_RECURSE "${work}")
file(MAKE_DIRECTORY "${work}/settings")
include("${CMAKE_CURRENT_LIST_DIR}/run_command.cmake")

run(${CMAKE_COMMAND} -S "${PROJECT}" -B "${work}/build" "-DCMAKE_PREFIX_PATH=${prefix}"
    "-DCMAKE_CXX_COMPILER=${CXX_COMPILER}" "-DCMAKE_CXX_FLAGS=${EXTRA_FLAGS}"
    "-DCMAKE_EXE_LINKER_FLAGS=${EXTRA_FLAGS}")
run(${CMAKE_COMMAND} --build "${work}/build")
run("${work}/build/vurex_cpp_app" "${work}/settings" "${work}")
