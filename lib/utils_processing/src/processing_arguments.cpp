/*
 * Holds the capture mode and the recalibration flag in a separately allocated record, which is
 * copied in full so that no two objects share one.
 */
#include <halvex/processing/processing_arguments.hpp>

namespace halvex::processing {

struct ProcessingArguments::record {
    data::CaptureMode::CaptureMode capture_mode;
    bool allow_recalib;
};

ProcessingArguments::ProcessingArguments(data::CaptureMode::CaptureMode capture_mode, bool allow_recalib)
    : record_(std::make_unique<record>(record{capture_mode, allow_recalib}))
{
}

ProcessingArguments::ProcessingArguments(const ProcessingArguments& other)
    : record_(std::make_unique<record>(*other.record_))
{
}

ProcessingArguments& ProcessingArguments::operator=(const ProcessingArguments& other)
{
    if (this != &other) {
        // The new record is complete before the old one is released, so a failed allocation leaves
        // this object unchanged.
        record_ = std::make_unique<record>(*other.record_);
    }
    return *this;
}

ProcessingArguments::~ProcessingArguments() = default;

data::CaptureMode::CaptureMode ProcessingArguments::get_capture_mode() const noexcept
{
    return record_->capture_mode;
}

bool ProcessingArguments::get_allow_recalib() const noexcept
{
    return record_->allow_recalib;
}

}  // namespace halvex::processing
