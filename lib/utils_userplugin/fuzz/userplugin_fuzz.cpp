// Fuzz target of user plug-in documents: the input is the text of one document. Any input must load or give a
// library exception; a loaded plug-in must print its formula text and evaluate on two small cubes of different
// shapes, or give a library exception, without reading past a buffer.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <halvex_cuda/control.hpp>

#include <halvex/common/exceptions.hpp>
#include <halvex/data/types/cube.hpp>
#include <halvex/data/types/generic_data.hpp>
#include <halvex/userplugin/userplugin.hpp>

#include "quiet_log.hpp"

namespace {
// The host route, as the corpus entry runs: no device, so plug-in values take host memory.
bool set_up()
{
    halvex::fuzz::quiet_log();
    halvex_cuda::set_device_count(0);
    return true;
}

// A read-only cube of `columns` x `rows` x `channels` values 1, 2, 3 ... and wavelengths from 450 nm in 50 nm steps.
template <typename T>
std::shared_ptr<const halvex::data::Cube> cube(std::uint64_t columns, std::uint64_t rows, std::uint64_t channels)
{
    auto buffer = halvex::data::GenericData<T>::create(rows, columns, channels,
                                                       halvex::data::MemoryFactory::FactoryArgs{});
    auto* values = static_cast<T*>(buffer->memory()->get_mutable());
    auto wavelengths = std::make_shared<std::vector<std::uint32_t>>();
    for (std::uint64_t i = 0; i < buffer->length(); ++i) {
        values[i] = static_cast<T>(i + 1);
    }
    for (std::uint64_t c = 0; c < channels; ++c) {
        wavelengths->push_back(static_cast<std::uint32_t>(450 + 50 * c));
    }
    return std::make_shared<const halvex::data::Cube>(buffer->freeze(), std::move(wavelengths), 0);
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    static const bool ready = set_up();
    (void)ready;
    static const auto spectral = cube<unsigned short>(2, 2, 5);
    static const auto narrow = cube<float>(3, 1, 8);
    const std::string document(reinterpret_cast<const char*>(data), size);
    std::unique_ptr<halvex::userplugin::Userplugin<unsigned char>> plugin;
    try {
        plugin = std::make_unique<halvex::userplugin::Userplugin<unsigned char>>(document);
        (void)plugin->to_string();
        (void)plugin->name();
    } catch (const halvex::common::exception_base&) {
        return 0;
    }
    // Each cube on its own: a refusal of the first must not keep the second from being tried.
    for (const auto& input : {spectral, narrow}) {
        try {
            (void)plugin->evaluate(input.get());
        } catch (const halvex::common::exception_base&) {
        }
    }
    return 0;
}
