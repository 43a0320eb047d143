# The ctest entry examples.installed_package: configures and builds this folder's project against the package
# installed in PREFIX only, as a user's project would, and runs its program into a fresh folder below WORK.
#   cmake -DPREFIX=<prefix> -DWORK=<folder> -DC_COMPILER=<cc> -DRUN_COMMAND=<run_command.cmake>
#         [-DEXTRA_FLAGS=<flags>] -P build_and_run.cmake
set(work "${WORK}")
file(REMOVE_RECURSE "${work}")
file(MAKE_DIRECTORY "${work}/output")
include("${RUN_COMMAND}")  # run(): the installed-package tests' checked command

run(${CMAKE_COMMAND} -S "${CMAKE_CURRENT_LIST_DIR}" -B "${work}/build" "-DCMAKE_PREFIX_PATH=${PREFIX}"
    "-DCMAKE_C_COMPILER=${C_COMPILER}" "-DCMAKE_C_FLAGS=${EXTRA_FLAGS}" "-DCMAKE_EXE_LINKER_FLAGS=${EXTRA_FLAGS}")
run(${CMAKE_COMMAND} --build "${work}/build")
run("${work}/build/vurex_recording_example" "${work}/output")
run("${work}/build/vurex_samples_example")
