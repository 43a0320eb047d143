// vurex_make_sample: writes an installed sample of a camera line (calibration, raw scene, references).
//   vurex_make_sample delvane|ketrane|soravin OUT_DIR
#include <exception>
#include <iostream>
#include <string>

#include <halvex/sdk/module_catalog.hpp>

#include "sample_files.hpp"

int main(int argc, char** argv)
{
    if (argc != 3) {
        std::cerr << "usage: vurex_make_sample delvane|ketrane|soravin OUT_DIR\n";
        return 2;
    }
    try {
        halvex::sdk::register_all_modules();
        halvex::tools::synth::write_sample(argv[1], argv[2]);
    } catch (const std::exception& error) {
        std::cerr << "vurex_make_sample: " << error.what() << "\n";
        return 1;
    }
    return 0;
}
