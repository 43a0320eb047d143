# Tests of the measurement and session-file families of the C interface. They include vurex.h and the fixture
# builder of tools/fixtures (one test also the "af" switch); every test is its own process, since the library's
# shut-down is final.
vurex_add_test(sdk_measurement_test
    SOURCES
        tests/measurement_api_test.cpp
        tests/measurement_data_api_test.cpp
        tests/measurement_hidden_item_test.cpp
        tests/session_file_api_test.cpp
        tests/exporter_api_test.cpp
        tests/viewer_api_test.cpp
    LIBS sdk vurex_fixture_builder
    LABELS sdk)
if(TARGET sdk_measurement_test)
    target_include_directories(sdk_measurement_test PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/src)
endif()
