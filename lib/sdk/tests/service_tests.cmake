# Tests of the service command. They reach the clock of the one-time codes and the registries inside the library,
# so they link its static form; every test is its own process (the options are process-wide).
vurex_add_test(sdk_service_test
    SOURCES tests/service_api_test.cpp
    LIBS sdk utils_acquisition utils_processing vurex_fixture_builder vurex_processing_fixtures opencv_imgcodecs
    LABELS sdk)
if(TARGET sdk_service_test)
    target_include_directories(sdk_service_test PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/src)
endif()
