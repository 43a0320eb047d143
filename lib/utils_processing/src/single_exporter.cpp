/*
 * Base part of the exporters for single measurements: it keeps the general settings and supplies
 * defaults for exporters without a queue.
 */
#include <halvex/processing/single_exporter.hpp>

namespace halvex::processing {

struct SingleExporter::pimpl {
    std::shared_ptr<const GeneralExportSettings> settings;
};

// Copies the settings, so later changes to the caller's object don't reach this exporter.
SingleExporter::SingleExporter(const std::shared_ptr<const GeneralExportSettings>& settings)
    : impl_(new pimpl{std::make_shared<const GeneralExportSettings>(*settings)})
{
}

SingleExporter::~SingleExporter() = default;

std::uint64_t SingleExporter::get_queue_used() const
{
    return 0;
}

void SingleExporter::flush()
{
}

std::shared_ptr<const GeneralExportSettings> SingleExporter::get_general_settings() const
{
    return impl_->settings;
}

}  // namespace halvex::processing
