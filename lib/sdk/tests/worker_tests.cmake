# Tests of the worker family of the C interface on the files of tools/fixtures and the sample calibration of the
# simulated product. Threads run in the worker and in the tests, so the ThreadSanitizer run takes this program.
vurex_add_test(sdk_worker_c_tests
    SOURCES tests/worker_c_test.cpp
    LIBS sdk vurex_fixture_builder
    LABELS concurrency)
