# Run by ctest (through the include file vurex_add_test writes) before it runs the tests of one GoogleTest program:
# lists the program's test suites and writes one ctest entry per suite into CTEST_FILE.
# One process per suite instead of one per test case: each process start of a sanitizer build costs tens of
# milliseconds, most of it system time, which on thousands of short cases was a large part of the test stage. A
# failing entry's output names the failed cases (ctest --output-on-failure).
# Cases of a suite that skip themselves leave the suite passed; a case disabled by its DISABLED_ prefix stays off.

# vurex_write_suite_tests(EXECUTABLE <path> WORKING_DIR <dir> PREFIX <prefix> TEST_LIST <var> CTEST_FILE <file>
#                         TIMEOUT <seconds>)
function(vurex_write_suite_tests)
    cmake_parse_arguments(A "" "EXECUTABLE;WORKING_DIR;PREFIX;TEST_LIST;CTEST_FILE;TIMEOUT" "" ${ARGN})
    execute_process(
        COMMAND "${A_EXECUTABLE}" --gtest_list_tests
        WORKING_DIRECTORY "${A_WORKING_DIR}"
        TIMEOUT 60
        OUTPUT_VARIABLE output
        RESULT_VARIABLE result)
    if(NOT result EQUAL 0)
        message(FATAL_ERROR "Listing the tests of ${A_EXECUTABLE} failed (${result}):\n${output}")
    endif()
    # Only the names are read: the parameter texts after them may hold list separators and brackets.
    string(REGEX REPLACE "[][;]" "" output "${output}")
    string(REPLACE "\n" ";" lines "${output}")
    set(suites "")
    set(suite "")
    foreach(line IN LISTS lines)
        if(line MATCHES "^([^ #]+)\\.( *#.*)?$")
            set(suite "${CMAKE_MATCH_1}")
        elseif(line MATCHES "^  ([^ #]+)" AND suite AND NOT suite MATCHES "^DISABLED_"
               AND NOT CMAKE_MATCH_1 MATCHES "^DISABLED_")
            # A suite counts once it holds a case that runs.
            list(APPEND suites "${suite}")
        endif()
    endforeach()
    list(REMOVE_DUPLICATES suites)
    set(script "")
    set(names "")
    foreach(suite IN LISTS suites)
        set(name "${A_PREFIX}${suite}")
        string(APPEND script
            "add_test([=[${name}]=] [==[${A_EXECUTABLE}]==] [==[--gtest_filter=${suite}.*]==])\n"
            "set_tests_properties([=[${name}]=] PROPERTIES WORKING_DIRECTORY [==[${A_WORKING_DIR}]==]"
            " TIMEOUT ${A_TIMEOUT})\n")
        list(APPEND names "${name}")
    endforeach()
    string(APPEND script "set(${A_TEST_LIST} [==[${names}]==])\n")
    file(WRITE "${A_CTEST_FILE}" "${script}")
endfunction()
