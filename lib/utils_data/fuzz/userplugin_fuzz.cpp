// Fuzz target of user plug-in documents: the input is the text of one document. Any input must load or give a
// library exception; a loaded plug-in must print its formula text.
#include <cstddef>
#include <cstdint>
#include <string>

#include <halvex_cuda/control.hpp>

#include <halvex/common/exceptions.hpp>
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
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    static const bool ready = set_up();
    (void)ready;
    const std::string document(reinterpret_cast<const char*>(data), size);
    try {
        const halvex::userplugin::Userplugin<unsigned char> plugin(document);
        (void)plugin.to_string();
        (void)plugin.name();
    } catch (const halvex::common::exception_base&) {
    }
    return 0;
}
