// vurex_testcalib: makes test calibrations (key pairs, factory files, deltas, whole calibration directories, and
// synthetic calibrations of a camera line).
// The library only reads factory files; this is the writing side, for tests and the demo only.
#include <exception>
#include <filesystem>
#include <iostream>
#include <stdexcept>
#include <string>
#include <vector>

#include <pugixml.hpp>

#include <halvex/factory/symmetric_encryption.hpp>

#include "calibration_writer.hpp"
#include "delvane_synth.hpp"
#include "ketrane_synth.hpp"
#include "soravin_synth.hpp"

namespace {
namespace testcalib = halvex::tools::testcalib;

int usage()
{
    // The usage text goes to stderr and the exit status is 2, which sets a wrong command line
    // apart from a failed command (1) and success (0).
    std::cerr << "usage: vurex_testcalib keygen DIR\n"
                 "       vurex_testcalib factory IN.xml PUBLIC.der OUT.daq\n"
                 "       vurex_testcalib delta IN.xml ANNOTATION_KEY OUT.dac\n"
                 "       vurex_testcalib directory plain OUT_DIR\n"
                 "       vurex_testcalib directory encrypted|delta OUT_DIR KEY_DIR\n"
                 "       vurex_testcalib camera delvane OUT_DIR\n"
                 "       vurex_testcalib camera soravin OUT_DIR\n"
                 "       vurex_testcalib camera ketrane OUT_DIR\n"
                 "KEY_DIR holds public.der (made by keygen); the sample documents come from "
              << VUREX_SAMPLE_CALIBRATIONS
              << "\n"
                 "camera delvane writes the synthetic sample delvane1-synth: a 256 x 256 sensor, 4 x 4 channels, a\n"
                 "48 x 48 cube from 450 to 750 nm by 20, map mode 2, factory offsets, no pan sensor\n"
                 "camera soravin writes the synthetic sample vn407-synth: a 2048 x 1024 sensor, a 50 x 50 grid served\n"
                 "by 625 assigned pixels, 125 wavelengths from 450 to 698 nm by 2\n"
                 "camera ketrane writes the synthetic sample kx407-synth: a 256 x 144 frame, 500 lines, 125 bands\n"
                 "from 450 nm by 2, a 16 x 16 grid, one line ending on each grid point\n";
    return 2;
}

// Encrypts the document at `in` with the public key and a password drawn for this call, so no
// password has to be passed in or kept by the caller.
void write_factory(const std::filesystem::path& in, const std::filesystem::path& public_key,
                   const std::filesystem::path& out)
{
    std::string password = testcalib::random_password();
    testcalib::write_file(
        out, testcalib::encrypt_factory(testcalib::read_file(in), testcalib::read_file(public_key), password));
    std::fill(password.begin(), password.end(), '\0');
}

// The annotation key of a calibration document: the delta's password.
std::string annotation_key(const std::string& document)
{
    // Takes the document's text, not its path. A document without the attribute gives an empty
    // string, as pugixml's null nodes and attributes do; only text that does not parse throws.
    pugi::xml_document parsed;
    if (!parsed.load_string(document.c_str())) {
        throw std::runtime_error("the sample calibration does not parse");
    }
    return parsed.child("configuration").attribute("annotation_key").as_string();
}

void make_directory(const std::string& kind, const std::filesystem::path& out, const std::filesystem::path& keys)
{
    const std::filesystem::path samples(VUREX_SAMPLE_CALIBRATIONS);
    const auto init = samples / "simproduct" / "init.xml";
    // Neither copy_file nor an output stream creates missing parent directories, so this precedes
    // every write.
    std::filesystem::create_directories(out);
    if (kind == "plain") {
        // Overwriting lets the command run again on the same directory; without the option
        // copy_file reports an error when init.xml exists.
        std::filesystem::copy_file(init, out / "init.xml", std::filesystem::copy_options::overwrite_existing);
        return;
    }
    if (kind != "encrypted" && kind != "delta") {
        throw std::runtime_error("unknown directory kind '" + kind + "'");
    }
    // main passes an empty path when KEY_DIR is left out, so the missing argument is caught here,
    // after "plain" has already returned.
    if (keys.empty()) {
        throw std::runtime_error("an encrypted directory needs KEY_DIR");
    }
    write_factory(init, keys / "public.der", out / "init.daq");
    // The delta is encrypted under the annotation key read from the same init.xml that went into
    // init.daq, so the two files belong together. A changed key in the sample means both must be
    // made again.
    if (kind == "delta") {
        halvex::factory::encrypt_annotation_file(testcalib::read_file(samples / "simproduct-delta.xml"),
                                                 (out / "init.dac").string(),
                                                 annotation_key(testcalib::read_file(init)));
    }
}
}  // namespace

int main(int argc, char** argv)
{
    // The program name is dropped, so args[0] is the command. Each branch tests the argument count
    // before it indexes further.
    const std::vector<std::string> args(argv + 1, argv + argc);
    try {
        if (args.size() == 2 && args[0] == "keygen") {
            testcalib::generate_key_pair(args[1]);
        } else if (args.size() == 4 && args[0] == "factory") {
            write_factory(args[1], args[2], args[3]);
        } else if (args.size() == 4 && args[0] == "delta") {
            // The command line gives the key before the output file, while encrypt_annotation_file
            // takes the output path before the key, hence args[3] ahead of args[2].
            halvex::factory::encrypt_annotation_file(testcalib::read_file(args[1]), args[3], args[2]);
        } else if (args.size() == 3 && args[0] == "camera" && args[1] == "delvane") {
            halvex::tools::synth::write_delvane_calibration(halvex::tools::synth::DelvaneParameters{}, args[2]);
        } else if (args.size() == 3 && args[0] == "camera" && args[1] == "soravin") {
            halvex::tools::synth::write_soravin_calibration(halvex::tools::synth::SoravinParameters{}, args[2]);
        } else if (args.size() == 3 && args[0] == "camera" && args[1] == "ketrane") {
            halvex::tools::synth::write_ketrane_calibration(halvex::tools::synth::KetraneParameters{}, args[2]);
        } else if ((args.size() == 3 || args.size() == 4) && args[0] == "directory") {
            // Only the number of arguments is checked here; make_directory rejects an unknown kind
            // and a missing KEY_DIR by throwing.
            make_directory(args[1], args[2],
                           args.size() == 4 ? std::filesystem::path(args[3]) : std::filesystem::path());
        } else {
            // A known command with the wrong number of arguments ends here too, as does an unknown
            // camera name.
            return usage();
        }
    } catch (const std::exception& error) {
        std::cerr << "vurex_testcalib: " << error.what() << "\n";
        return 1;
    }
    return 0;
}
