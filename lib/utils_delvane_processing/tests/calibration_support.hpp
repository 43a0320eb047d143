#pragma once
// Facades of the synthetic cameras for the calibration tests.
#include <memory>
#include <vector>

#include <halvex/common/settings_file.hpp>
#include <halvex/delvane_processing/calibration.hpp>

#include "delvane_synth.hpp"

namespace halvex::delvane_processing::test {
namespace synth = ::halvex::tools::synth;

/// Settings are read once per process or per construction; each test is a process of its own.
inline void set_setting(const char* key, const char* value)
{
    common::settings_file::instance("").force_property(key, value);
}

/// A synthetic camera and its facade (lens calibration, wavelength list; lattice or pan model when asked).
struct SynthFacade {
    explicit SynthFacade(synth::DelvaneParameters p = synth::rectangular_delvane_parameters(),
                         bool force_no_offsets = false)
        : parameters(std::move(p)), records(synth::make_delvane_records(parameters))
    {
        std::unique_ptr<delvane_common::pan_image> pan;
        if (records.pan_lens) {
            pan = std::make_unique<delvane_common::pan_image>(*records.pan_lens, *records.pan_homography,
                                                              records.homography.square_size);
        }
        const auto list = std::make_shared<std::vector<unsigned>>(synth::wavelengths(parameters));
        if (records.lattice) {
            facade = std::make_unique<calibration>(records.lens, records.homography, records.dispersion,
                                                   *records.lattice, list, factory(), std::move(pan), force_no_offsets);
        } else {
            facade = std::make_unique<calibration>(records.lens, records.homography, records.dispersion, list,
                                                   factory(), std::move(pan), force_no_offsets);
        }
    }
    delvane_common::offsets factory() const
    {
        return {records.channel_offsets, records.pan_offset, 1.0, true, std::nullopt, 1000.0};
    }

    synth::DelvaneParameters parameters;
    synth::DelvaneRecords records;
    std::unique_ptr<calibration> facade;
};
}  // namespace halvex::delvane_processing::test
