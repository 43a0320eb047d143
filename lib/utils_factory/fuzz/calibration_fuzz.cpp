// Fuzz target of the calibration document: the input is a document, optionally followed by a line holding only
// "====" and a delta. Any input must build a calibration or give a library exception; a built one must answer its
// section getters, each with a value or an exception the interface names ("map::at" for unknown names).
#include <cstddef>
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

#include <halvex/common/exceptions.hpp>
#include <halvex/factory/calibration.hpp>

#include "quiet_log.hpp"

namespace {
constexpr std::string_view separator = "\n====\n";

template <class Get>
void answer(Get&& get)
{
    try {
        get();
    } catch (const halvex::common::exception_base&) {
    } catch (const std::out_of_range&) {
    }
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    static const bool quiet = halvex::fuzz::quiet_log();
    (void)quiet;
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    std::string document(input);
    std::optional<std::string> delta;
    if (const auto split = input.find(separator); split != std::string_view::npos) {
        document = std::string(input.substr(0, split));
        delta = std::string(input.substr(split + separator.size()));
    }
    try {
        const halvex::factory::Calibration calibration(document, document, "init_fuzz.xml", "fuzz", false, delta,
                                                       delta);
        answer([&] { (void)calibration.get_capabilities(); });
        answer([&] { (void)calibration.get_scripts(); });
        answer([&] { (void)calibration.getPreprocessor(); });
        (void)calibration.getAnnotationName();
        (void)calibration.getProductData();
    } catch (const halvex::common::exception_base&) {
    }
    return 0;
}
