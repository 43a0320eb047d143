// The end-to-end demonstration that scripts/demo runs: what the library can do so far.
#include <iostream>
#include <string>

#include <halvex/tools/process_location.hpp>

int main(int argc, char** argv)
{
    const std::string out_dir = argc > 1 ? argv[1] : ".";
    std::cout << "Vurex demo\n";
    std::cout << "  executable directory: " << halvex::tools::process_path().string() << "\n";
    std::cout << "  configuration directory: " << halvex::common::literals_filesystem::getCfgDir().string() << "\n";
    std::cout << "  output directory: " << out_dir << "\n";
    return 0;
}
