#pragma once
// ProcessingArguments: the capture mode to produce, and whether another calibration's measurements may be taken over.

#include <memory>

#include <halvex/common/export.hpp>
#include <halvex/data/dictionaries.hpp>

namespace halvex::processing {

/// A capture mode and `allow_recalib` (a measurement of another calibration may be processed and is then labelled
/// with the context's calibration). Copies are independent; a move copies. One thread at a time.
class HALVEX_EXPORT ProcessingArguments {
public:
    ProcessingArguments(data::CaptureMode::CaptureMode capture_mode, bool allow_recalib);
    ProcessingArguments(const ProcessingArguments& other);
    ProcessingArguments& operator=(const ProcessingArguments& other);
    ~ProcessingArguments();

    data::CaptureMode::CaptureMode get_capture_mode() const noexcept;
    bool get_allow_recalib() const noexcept;

private:
    struct record;
    std::unique_ptr<record> record_;
};

}  // namespace halvex::processing
