# Tests of the acquisition and component families of the C interface: C-level tests that include only vurex.h and
# link libvurex.so, on the sample calibration of the simulated product and the session files that
# vurex_make_acquisition_fixtures records from its simulated camera. Every test is its own process, since init and
# shut-down are final.
vurex_add_test(sdk_acquisition_c_tests
    SOURCES
        tests/acquisition_c_test.cpp
        tests/acquisition_c_capture_test.cpp
        tests/component_c_test.cpp
        tests/recording_c_test.cpp
    LIBS vurex)
# Several threads call the family on one context; the ThreadSanitizer run takes this label.
vurex_add_test(sdk_acquisition_concurrency_tests SOURCES tests/acquisition_c_concurrency_test.cpp LIBS vurex
               LABELS concurrency)
foreach(target IN ITEMS sdk_acquisition_c_tests sdk_acquisition_concurrency_tests)
    if(TARGET ${target})
        add_dependencies(${target} vurex_make_acquisition_fixtures)
    endif()
endforeach()
