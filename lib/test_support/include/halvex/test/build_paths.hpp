#pragma once
// Where this checkout and its build keep the files and programs that tests and benchmarks read or run.
// The paths are compiled into one object of their own: every other source then compiles to the same text in any
// clone, and a compiler cache filled by one clone serves the next.
#include <filesystem>

namespace halvex::test {
/// The top folder of the checkout.
std::filesystem::path source_dir();
/// `share/calibrations` of the checkout: the sample calibrations.
std::filesystem::path sample_calibrations();
/// `share/userplugins` of the checkout: the sample user plug-ins.
std::filesystem::path userplugin_samples();
/// The user plug-in documents the plug-in tests read.
std::filesystem::path userplugin_fixtures();
/// The samples of the camera lines that the build makes (target vurex_samples): "delvane1-synth", "kx407-synth" and
/// "vn407-synth", each with "scene.qv3" and its "references".
std::filesystem::path camera_line_samples();
/// The build folder of `lib/sdk`, which holds its message catalogues.
std::filesystem::path sdk_binary_dir();
/// Programs the tests run: the fixture writers of the C-interface tests (measurement, processing and acquisition
/// files) and the child of the file-log tests. Empty when the build has no tests.
std::filesystem::path make_fixtures_program();
std::filesystem::path make_processing_fixtures_program();
std::filesystem::path make_acquisition_fixtures_program();
std::filesystem::path file_log_child_program();
}  // namespace halvex::test
