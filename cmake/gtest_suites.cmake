# Run by ctest (through the include file vurex_add_test writes) before it runs the tests of one GoogleTest program:
# lists the program's tests and writes one ctest entry per test suite into CTEST_FILE.
# One process per suite instead of one per test case: each process start of a sanitizer build costs tens of
# milliseconds, most of it system time, which on thousands of short cases was a large part of the test stage. A
# failing entry's output names the failed cases (ctest --output-on-failure).
# The suites named in ALONE (the program's VUREX_CASE_PROCESSES property) keep one entry, and so one process, per
# case: their cases rely on a fresh process (counters or settings of the whole process). A parameterised or typed
# suite is named there without its instance part ("Suite" for "Values/Suite" and "Suite/0"); "*" names them all.
# Cases of a suite that skip themselves leave the suite passed; a case disabled by its DISABLED_ prefix stays off.

# vurex_write_suite_tests(EXECUTABLE <path> WORKING_DIR <dir> PREFIX <prefix> TEST_LIST <var> CTEST_FILE <file>
#                         TIMEOUT <seconds> [ALONE <suite>...])
function(vurex_write_suite_tests)
    cmake_parse_arguments(A "" "EXECUTABLE;WORKING_DIR;PREFIX;TEST_LIST;CTEST_FILE;TIMEOUT" "ALONE" ${ARGN})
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
    set(entries "")
    set(suite "")
    set(alone OFF)
    foreach(line IN LISTS lines)
        if(line MATCHES "^([^ #]+)\\.( *#.*)?$")
            set(suite "${CMAKE_MATCH_1}")
            string(REGEX REPLACE "/[0-9]+$" "" base "${suite}")
            string(REGEX REPLACE "^[^/]+/" "" base "${base}")
            # list(FIND), not IN_LIST: ctest reads this file with no policies set, and setting one here would warn.
            list(FIND A_ALONE "${base}" by_base)
            list(FIND A_ALONE "${suite}" by_suite)
            list(FIND A_ALONE "*" every)
            if(by_base GREATER -1 OR by_suite GREATER -1 OR every GREATER -1)
                set(alone ON)
            else()
                set(alone OFF)
            endif()
        elseif(line MATCHES "^  ([^ #]+)")
            set(case "${CMAKE_MATCH_1}")
            if(NOT suite OR suite MATCHES "^DISABLED_" OR case MATCHES "^DISABLED_")
                continue()
            endif()
            if(alone)
                list(APPEND entries "${suite}.${case}")
            else()
                # A suite counts once it holds a case that runs.
                list(APPEND entries "${suite}.*")
            endif()
        endif()
    endforeach()
    list(REMOVE_DUPLICATES entries)
    set(script "")
    set(names "")
    foreach(filter IN LISTS entries)
        string(REGEX REPLACE "\\.\\*$" "" name "${A_PREFIX}${filter}")
        string(APPEND script
            "add_test([=[${name}]=] [==[${A_EXECUTABLE}]==] [==[--gtest_filter=${filter}]==])\n"
            "set_tests_properties([=[${name}]=] PROPERTIES WORKING_DIRECTORY [==[${A_WORKING_DIR}]==]"
            " TIMEOUT ${A_TIMEOUT})\n")
        list(APPEND names "${name}")
    endforeach()
    string(APPEND script "set(${A_TEST_LIST} [==[${names}]==])\n")
    file(WRITE "${A_CTEST_FILE}" "${script}")
endfunction()
