# Builds the C snippets of the user documents (user-guide.md and settings.md in DOCS_DIR) against the package installed in
# ROOT/prefix, as a reader would with pkg-config, and runs them there, so that the documents stay true:
# - a ```c block that holds "int main(" is a whole program;
# - the other blocks of a document make one program: those that begin with "#include" go to the top of the file in
#   their order, the rest in their order into the body of main(), which then ends with
#   "return vurex_shutdown() == VUREX_STATUS_OK && failures == 0 ? 0 : 1;" (the document's first block defines
#   `failures` and CHECK()).
# DATA is defined as the installed share/vurex, as the documents say.
cmake_minimum_required(VERSION 3.25)
set(prefix "${ROOT}/prefix")
set(work "${ROOT}/doc_snippets")
file(REMOVE_RECURSE "${work}")
file(MAKE_DIRECTORY "${work}")
include("${CMAKE_CURRENT_LIST_DIR}/run_command.cmake")

find_program(PKG_CONFIG pkg-config REQUIRED)
set(ENV{PKG_CONFIG_PATH} "${prefix}/lib/pkgconfig")
execute_process(COMMAND ${PKG_CONFIG} --cflags --libs vurex OUTPUT_VARIABLE flags RESULT_VARIABLE flags_result
                OUTPUT_STRIP_TRAILING_WHITESPACE)
execute_process(COMMAND ${PKG_CONFIG} --variable=pkgdatadir vurex OUTPUT_VARIABLE data_dir RESULT_VARIABLE data_result
                OUTPUT_STRIP_TRAILING_WHITESPACE)
if(NOT flags_result EQUAL 0 OR NOT data_result EQUAL 0)
    message(FATAL_ERROR "pkg-config vurex failed: '${flags}', '${data_dir}'")
endif()
separate_arguments(flags UNIX_COMMAND "${flags}")
separate_arguments(extra UNIX_COMMAND "${EXTRA_FLAGS}")

# Compiles `source` into `name` and runs it in the work folder.
function(build_and_run name source)
    run(${C_COMPILER} -std=c11 -Wall -Wextra -pedantic -Werror ${extra} "-DDATA=\"${data_dir}\"" "${source}" ${flags}
        "-Wl,-rpath,${prefix}/lib" -o "${work}/${name}")
    run("${work}/${name}")
endfunction()

set(programs 0)
foreach(doc IN ITEMS "${DOCS_DIR}/user-guide.md" "${DOCS_DIR}/settings.md")
    get_filename_component(doc_name "${doc}" NAME_WE)
    # Read as one text and cut with string(FIND): C code is full of semicolons, which CMake lists would split.
    file(READ "${doc}" text)
    set(top "")
    set(body "")
    set(whole 0)
    while(TRUE)
        string(FIND "${text}" "\n```c\n" start)
        if(start EQUAL -1)
            break()
        endif()
        math(EXPR start "${start} + 6")
        string(SUBSTRING "${text}" ${start} -1 text)
        string(FIND "${text}" "\n```" end)
        if(end EQUAL -1)
            message(FATAL_ERROR "${doc}: a ```c block is not closed")
        endif()
        math(EXPR end "${end} + 1")
        string(SUBSTRING "${text}" 0 ${end} block)
        string(SUBSTRING "${text}" ${end} -1 text)
        string(FIND "${block}" "int main(" main_at)
        string(FIND "${block}" "#include" include_at)
        if(NOT main_at EQUAL -1)
            math(EXPR whole "${whole} + 1")
            file(WRITE "${work}/${doc_name}_program_${whole}.c" "${block}")
            build_and_run("${doc_name}_program_${whole}" "${work}/${doc_name}_program_${whole}.c")
            math(EXPR programs "${programs} + 1")
        elseif(include_at EQUAL 0)
            string(APPEND top "${block}")
        else()
            string(APPEND body "${block}")
        endif()
    endwhile()
    if(NOT body STREQUAL "")
        file(WRITE "${work}/${doc_name}.c"
             "${top}\nint main(void)\n{\n${body}return vurex_shutdown() == VUREX_STATUS_OK && failures == 0 ? 0 : 1;\n}\n")
        build_and_run("${doc_name}" "${work}/${doc_name}.c")
        math(EXPR programs "${programs} + 1")
    endif()
endforeach()
if(programs EQUAL 0)
    message(FATAL_ERROR "no C snippet found in the documents of ${DOCS_DIR}")
endif()
message("${programs} program(s) built from the documents and run")
