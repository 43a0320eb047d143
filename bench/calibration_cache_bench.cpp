// Requesting a calibration directory from the cache (plain, encrypted, encrypted with delta) against the same work
// done directly: reading the files and parsing them with pugixml; plus the RSA and body decryption of the factory
// file; plus the eight PBKDF2 runs that opening a delta costs. Target ratio about 1: the cache and the loaders add
// nothing beyond the cryptography and the parse.
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include <benchmark/benchmark.h>
#include <cryptopp/pwdbased.h>
#include <cryptopp/sha.h>
#include <pugixml.hpp>

#include <halvex/common/log.hpp>
#include <halvex/factory/calibration.hpp>
#include <halvex/factory/calibration_cache.hpp>
#include <halvex/factory/symmetric_encryption.hpp>
#include <halvex/test/build_paths.hpp>

#include "calibration_bench_support.hpp"
#include "calibration_writer.hpp"

namespace {
namespace fs = std::filesystem;
namespace testcalib = halvex::tools::testcalib;

// Set during static initialization. The fixture reads it only once a benchmark runs, so it is
// ready by then.
const fs::path samples = halvex::test::sample_calibrations();

// A key pair, settings naming its private half, and the three kinds of calibration directory; made once.
struct Fixture {
    fs::path directory;
    // The key's encoded bytes, kept in memory for the direct decryption; the library side finds
    // the key through the settings instead.
    std::string private_key;
    std::string annotation_key;

    // The order matters: the key pair and the settings must exist before the public key is read
    // back and before the cache is asked for an encrypted directory.
    Fixture()
    {
        halvex::set_global_loglevel(halvex::common::level::warning);
        // The process id keeps benchmark programs running at the same time from sharing, and at
        // exit deleting, each other's files.
        directory = fs::temp_directory_path() / ("vurex_cache_bench_" + std::to_string(::getpid()));
        private_key = halvex::bench::use_fresh_test_key(directory);

        const std::string document = testcalib::read_file(samples / "simproduct" / "init.xml");
        pugi::xml_document parsed;
        parsed.load_string(document.c_str());
        // Taken from the sample document itself, so the delta is encrypted with the key its own
        // calibration names. A missing attribute would yield an empty string here, not an error.
        annotation_key = parsed.child("configuration").attribute("annotation_key").as_string();
        const std::string public_key = testcalib::read_file(directory / "keys" / "public.der");
        fs::create_directories(directory / "plain");
        testcalib::write_file(directory / "plain" / "init.xml", document);
        // Both directories get the same document as a factory file, each encrypted with a random
        // password of its own. Only the delta file added below sets them apart, so the two results
        // differ by the cost of the delta.
        for (const char* kind : {"encrypted", "delta"}) {
            fs::create_directories(directory / kind);
            testcalib::write_file(directory / kind / "init.daq",
                                  testcalib::encrypt_factory(document, public_key, testcalib::random_password()));
        }
        halvex::factory::encrypt_annotation_file(testcalib::read_file(samples / "simproduct-delta.xml"),
                                                 (directory / "delta" / "init.dac").string(), annotation_key);
    }
    ~Fixture() { fs::remove_all(directory); }
};

// Built on first use inside a benchmark, not at program start, and shared by all benchmarks here.
// Each one calls it ahead of its loop, which keeps key generation and encryption out of the
// timing.
Fixture& fixture()
{
    static Fixture instance;
    return instance;
}

// Reads in binary mode so that encrypted bytes arrive unchanged. A file that cannot be opened
// gives an empty string, not an error, so a wrong path would show up as a suspiciously fast
// baseline.
std::string read(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The key derivation of one delta: eight PBKDF2-HMAC-SHA512 runs of 100,000 iterations.
void derive_delta_keys(const std::string& password)
{
    CryptoPP::byte salt[64] = {};
    // 64 bytes is exactly one SHA-512 output, so each run costs 100,000 iterations and the eight
    // together 800,000. One byte more would need a second block and double the cost.
    CryptoPP::byte derived[64];
    for (int run = 0; run < 8; ++run) {
        CryptoPP::PKCS5_PBKDF2_HMAC<CryptoPP::SHA512> pbkdf2;
        // The third argument is a purpose byte that PBKDF2 does not use.
        pbkdf2.DeriveKey(derived, sizeof derived, 0, reinterpret_cast<const CryptoPP::byte*>(password.data()),
                         password.size(), salt, sizeof salt, 100000);
        benchmark::DoNotOptimize(derived);
    }
}

// Shared body of the library side; `kind` is the name of a subdirectory made by the fixture. The
// path and the cache reference are prepared outside the loop, while destroying the returned
// calibration falls inside it.
void request(benchmark::State& state, const char* kind)
{
    const fs::path directory = fixture().directory / kind;
    auto& cache = halvex::factory::CalibrationCache::get_instance();
    for (auto _ : state) {
        benchmark::DoNotOptimize(cache.get_Calibration(directory));  // released at once: every request loads
    }
}

void plain_halvex(benchmark::State& state)
{
    request(state, "plain");
}
BENCHMARK(plain_halvex)->Name("get_Calibration_plain/halvex")->Unit(benchmark::kMicrosecond)->UseRealTime();

void plain_baseline(benchmark::State& state)
{
    const fs::path directory = fixture().directory / "plain";
    for (auto _ : state) {
        // Reading stays inside the loop because the cache also has to fetch the file on each
        // request.
        const std::string text = read(directory / "init.xml");
        pugi::xml_document document;
        benchmark::DoNotOptimize(document.load_string(text.c_str()));
    }
}
BENCHMARK(plain_baseline)->Name("get_Calibration_plain/baseline")->Unit(benchmark::kMicrosecond)->UseRealTime();

void encrypted_halvex(benchmark::State& state)
{
    request(state, "encrypted");
}
BENCHMARK(encrypted_halvex)->Name("get_Calibration_encrypted/halvex")->Unit(benchmark::kMillisecond)->UseRealTime();

void encrypted_baseline(benchmark::State& state)
{
    const auto& f = fixture();
    for (auto _ : state) {
        // The helper takes the encoded key, so decoding it is repeated and timed in every
        // iteration along with the RSA and body decryption.
        const std::string text = halvex::bench::decrypt_factory_directly(f.private_key,
                                                                         read(f.directory / "encrypted" / "init.daq"));
        pugi::xml_document document;
        benchmark::DoNotOptimize(document.load_string(text.c_str()));
    }
}
BENCHMARK(encrypted_baseline)->Name("get_Calibration_encrypted/baseline")->Unit(benchmark::kMillisecond)->UseRealTime();

void delta_halvex(benchmark::State& state)
{
    request(state, "delta");
}
BENCHMARK(delta_halvex)->Name("get_Calibration_delta/halvex")->Unit(benchmark::kMillisecond)->UseRealTime();

// Covers the main costs of a delta and leaves out the rest: the delta's bytes are read and its
// keys derived, but its body is neither decrypted nor merged into the document. That remaining
// work counts towards the library's side of the ratio.
void delta_baseline(benchmark::State& state)
{
    const auto& f = fixture();
    for (auto _ : state) {
        const std::string text = halvex::bench::decrypt_factory_directly(f.private_key,
                                                                         read(f.directory / "delta" / "init.daq"));
        benchmark::DoNotOptimize(read(f.directory / "delta" / "init.dac"));
        // Uses the password the fixture encrypted the delta with, so the derivation processes a
        // password of the same length as the real one.
        derive_delta_keys(f.annotation_key);
        pugi::xml_document document;
        benchmark::DoNotOptimize(document.load_string(text.c_str()));
    }
}
BENCHMARK(delta_baseline)->Name("get_Calibration_delta/baseline")->Unit(benchmark::kMillisecond)->UseRealTime();
}  // namespace
