// Opening the sample delta against one PBKDF2-HMAC-SHA512 run of 100,000 iterations (the delta costs eight, so
// the ratio is about 8), and opening a factory file of the sample document against the same RSA-OAEP and body
// decryption done directly with Crypto++ (ratio about 1: the library adds only reading the key).
#include <unistd.h>

#include <filesystem>
#include <string>

#include <benchmark/benchmark.h>
#include <cryptopp/pwdbased.h>
#include <cryptopp/sha.h>

#include <halvex/common/log.hpp>
#include <halvex/factory/factory_file.hpp>
#include <halvex/factory/symmetric_encryption.hpp>
#include <halvex/test/build_paths.hpp>

#include "calibration_bench_support.hpp"
#include "calibration_writer.hpp"

namespace {
namespace testcalib = halvex::tools::testcalib;

const std::filesystem::path samples = halvex::test::sample_calibrations();
constexpr const char* annotation_key = "simproduct-delta";

// A key pair, settings naming its private half, and the sample document as a factory file; made once.
struct Fixture {
    std::filesystem::path directory;
    std::string private_key;
    std::string factory_bytes;
    std::string delta_bytes;

    Fixture()
    {
        halvex::set_global_loglevel(halvex::common::level::info);
        directory = std::filesystem::temp_directory_path() / ("vurex_crypto_bench_" + std::to_string(::getpid()));
        private_key = halvex::bench::use_fresh_test_key(directory);
        factory_bytes = testcalib::encrypt_factory(testcalib::read_file(samples / "simproduct" / "init.xml"),
                                                   testcalib::read_file(directory / "keys" / "public.der"),
                                                   testcalib::random_password());
        halvex::factory::encrypt_annotation_file(testcalib::read_file(samples / "simproduct-delta.xml"),
                                                 (directory / "init.dac").string(), annotation_key);
        delta_bytes = testcalib::read_file(directory / "init.dac");
    }
    ~Fixture() { std::filesystem::remove_all(directory); }
};

Fixture& fixture()
{
    static Fixture instance;
    return instance;
}

void delta_decrypt_halvex(benchmark::State& state)
{
    const auto& f = fixture();
    for (auto _ : state) {
        benchmark::DoNotOptimize(halvex::factory::decrypt_annotation_blob(f.delta_bytes, annotation_key));
    }
}
BENCHMARK(delta_decrypt_halvex)->Name("delta_decrypt/halvex")->Unit(benchmark::kMillisecond)->UseRealTime();

void delta_decrypt_baseline(benchmark::State& state)
{
    const std::string password = annotation_key;
    CryptoPP::byte salt[64] = {};
    CryptoPP::byte derived[64];
    for (auto _ : state) {
        CryptoPP::PKCS5_PBKDF2_HMAC<CryptoPP::SHA512> pbkdf2;
        pbkdf2.DeriveKey(derived, sizeof derived, 0, reinterpret_cast<const CryptoPP::byte*>(password.data()),
                         password.size(), salt, sizeof salt, 100000);
        benchmark::DoNotOptimize(derived);
    }
}
BENCHMARK(delta_decrypt_baseline)->Name("delta_decrypt/baseline")->Unit(benchmark::kMillisecond)->UseRealTime();

void factory_decrypt_halvex(benchmark::State& state)
{
    const auto& f = fixture();
    for (auto _ : state) {
        benchmark::DoNotOptimize(halvex::factory::decrypt_string(f.factory_bytes));
    }
}
BENCHMARK(factory_decrypt_halvex)->Name("factory_decrypt/halvex")->Unit(benchmark::kMillisecond)->UseRealTime();

void factory_decrypt_baseline(benchmark::State& state)
{
    const auto& f = fixture();
    for (auto _ : state) {
        benchmark::DoNotOptimize(halvex::bench::decrypt_factory_directly(f.private_key, f.factory_bytes));
    }
}
BENCHMARK(factory_decrypt_baseline)->Name("factory_decrypt/baseline")->Unit(benchmark::kMillisecond)->UseRealTime();
}  // namespace
