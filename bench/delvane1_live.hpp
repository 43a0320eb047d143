#pragma once
// A Delvane1 of real size as a live job sees it: the module of a synthetic calibration (2048 x 2048 sensor, 4 x 4
// channels, 410 x 410 x 101 cube), a raw measurement of a noisy frame, and its dark and white references. The
// processing pool and OpenCV get VUREX_BENCH_PROCESSING_THREADS threads (default: the hardware threads).
#include <memory>
#include <string>

#include <opencv2/core.hpp>
#include <pugixml.hpp>

#include <halvex/common/log.hpp>
#include <halvex/common/settings_file.hpp>

#include <halvex/data/dictionaries.hpp>
#include <halvex/data/measurement.hpp>
#include <halvex/data/measurement_conversions.hpp>
#include <halvex/mods/delvane/delvane1.hpp>

#include "delvane_synth.hpp"
#include "noisy_frame.hpp"
#include "processing_threads.hpp"

namespace vurex_bench {
struct Delvane1Live {
    halvex::tools::synth::DelvaneParameters parameters = halvex::tools::synth::realistic_delvane_parameters();
    std::shared_ptr<halvex::mods::IProduct> module;
    std::shared_ptr<halvex::data::Measurement> measurement;
    std::shared_ptr<halvex::data::Measurement> dark;
    std::shared_ptr<halvex::data::Measurement> white;

    Delvane1Live()
    {
        namespace synth = halvex::tools::synth;
        halvex::set_global_loglevel(halvex::common::level::warning);
        const int threads = processing_threads();
        halvex::common::settings_file::instance("").force_property("processing_thread_count", std::to_string(threads));
        cv::setNumThreads(threads);
        pugi::xml_document document;
        document.load_string(synth::delvane_calibration_document(parameters).c_str());
        module = halvex::mods::delvane::Delvane1::generate(document.select_node("//product").node());
        measurement = synth::make_raw_measurement(parameters, synth::RawFrameOptions{});
        measurement->addDataElement(parameters.channel_id,
                                    {halvex::data::genericdata_from_mat(noisy_raw_frame(parameters), false)});
        dark = reference(60, halvex::data::CalibrationType::Dark);
        white = reference(3000, halvex::data::CalibrationType::White);
    }

    /// The measurement's 16-bit reflectance cube, made (again) from its raw frame.
    void reflectance() { module->cubalize_ref(measurement, dark.get(), white.get(), nullptr, nullptr); }

private:
    std::shared_ptr<halvex::data::Measurement> reference(unsigned value,
                                                         halvex::data::CalibrationType::CalibrationType type) const
    {
        halvex::tools::synth::RawFrameOptions options;
        options.channel_values.assign(16, value);
        auto m = halvex::tools::synth::make_raw_measurement(parameters, options);
        module->processCalibration(m, type, nullptr);
        return m;
    }
};
}  // namespace vurex_bench
