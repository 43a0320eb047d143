// Capture, the measurement queue, injection and measurement assembly: not built yet; each refuses.
#include <halvex/common/exceptions.hpp>
#include <halvex/common/translation.hpp>

#include "acquisition_context_pimpl.hpp"

namespace halvex::acquisition {
namespace {
// The noreturn attribute lets the members below that promise a value end in this call without a
// return statement. It has to throw on every path, because returning from a noreturn function is
// undefined behaviour.
[[noreturn]] void not_built()
{
    throw common::exception_not_implemented(translate("not implemented exception"), 1);
}
}  // namespace

// The refusal is thrown by the call itself and not stored in the returned future, so a caller has
// to catch it around capture, not around get().
std::shared_future<AcquisitionContext::measurement_ptr> AcquisitionContext::pimpl::capture(bool)
{
    not_built();
}

std::optional<AcquisitionContext::measurement_ptr>
AcquisitionContext::pimpl::get_next_measurement(std::chrono::milliseconds)
{
    not_built();
}

bool AcquisitionContext::pimpl::has_next_measurement()
{
    not_built();
}
void AcquisitionContext::pimpl::flush_measurements()
{
    not_built();
}
void AcquisitionContext::pimpl::set_measurement_queue_size(std::uint64_t)
{
    not_built();
}
std::uint64_t AcquisitionContext::pimpl::get_measurement_queue_size()
{
    not_built();
}
std::uint64_t AcquisitionContext::pimpl::get_measurement_queue_used()
{
    not_built();
}
std::uint32_t AcquisitionContext::pimpl::get_bandwidth() const
{
    not_built();
}
bool AcquisitionContext::pimpl::inject(std::uint64_t, const GenericAcquisitionContext::inject_files&)
{
    not_built();
}

// The data handler thread calls this once a collection is complete. It catches what is thrown
// here, logs it and passes it to fail_pending under the collection's first trigger id, so a
// refusal does not end that thread.
bool AcquisitionContext::pimpl::process_raw_data(const std::uint64_t&, file_credentials, computation::data_map, double)
{
    not_built();
}

AcquisitionContext::measurement_ptr AcquisitionContext::pimpl::process_measurement(const computation::data_map&, double,
                                                                                   const file_credentials&,
                                                                                   const capability_set&,
                                                                                   data::OperatingMode::OperatingMode,
                                                                                   std::optional<double>, std::uint64_t)
{
    not_built();
}

}  // namespace halvex::acquisition
