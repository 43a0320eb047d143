# Tests of the processing family of the C interface: C-level tests that include only vurex.h and link libvurex.so,
# on the files of vurex_make_processing_fixtures and the camera-line samples (vurex_samples). Every test is its own
# process, since init and shut-down are final.
vurex_add_test(sdk_processing_c_tests SOURCES tests/processing_c_test.cpp tests/handle_cycles_c_test.cpp
    tests/refusal_reason_c_test.cpp tests/foreign_reference_c_test.cpp LIBS vurex)
# One thread processes while another creates and frees contexts; four threads make and free views through one
# viewer. The ThreadSanitizer run takes this label.
vurex_add_test(sdk_processing_concurrency_tests
               SOURCES tests/processing_concurrency_test.cpp tests/viewer_concurrency_test.cpp LIBS vurex
               LABELS concurrency)
foreach(target IN ITEMS sdk_processing_c_tests sdk_processing_concurrency_tests)
    if(TARGET ${target})
        add_dependencies(${target} vurex_make_processing_fixtures)
    endif()
endforeach()
# Names that are not UTF-8 through loading, processing and every export kind, on the files of both fixture tools.
vurex_add_test(sdk_non_utf8_c_tests SOURCES tests/non_utf8_c_test.cpp LIBS vurex)
if(TARGET sdk_non_utf8_c_tests)
    add_dependencies(sdk_non_utf8_c_tests vurex_make_fixtures vurex_make_processing_fixtures)
endif()
