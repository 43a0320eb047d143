/*
 * Turns one measurement into the list of views to show for it. Callers of apply take turns on a
 * mutex, and the work runs on the user plug-in thread pool, where run gathers the cube, pan and
 * preview items. With a plug-in configured and a cube at hand, plugin_outputs evaluates the
 * plug-in and pan-sharpens either the cube beforehand or the resulting images. If that leaves no
 * output, run falls back to the preview, then the pan image, then a view made from the cube.
 */
#include <halvex/processing/viewer.hpp>

#include <chrono>
#include <mutex>
#include <optional>
#include <utility>

#include <halvex/common/log.hpp>
#include <halvex/common/thread_pool.hpp>
#include <halvex/data/item_names.hpp>
#include <halvex/data/measurement.hpp>
#include <halvex/data/types/cube.hpp>
#include <halvex/data/types/generic_data.hpp>
#include <halvex/userplugin/thread_pool.hpp>
#include <halvex/userplugin/userplugin.hpp>

#include "fallback_view.hpp"
#include "view_inputs.hpp"

namespace halvex::processing {

struct Viewer::pimpl {
    std::optional<userplugin::Userplugin<unsigned char>> plugin;
    std::shared_ptr<const ViewerSettings> settings;
    // Held by apply for its whole duration, so one viewer handles one measurement at a time,
    // plug-in evaluation included.
    mutable std::mutex mutex;

    void run(data::Measurement& measurement, data::Measurement::time_point start, userplugin::return_t& out) const;
    void plugin_outputs(data::Measurement& measurement, const pansharpening::IPanSharpeningAlgorithm& algorithm,
                        const detail::ViewInputs& inputs, userplugin::return_t& out) const;
};

namespace {
using clock = std::chrono::system_clock;

/// An image output the viewer makes itself.
userplugin::output_t own_output(std::shared_ptr<const data::IGenericData> image)
{
    return userplugin::output_t{"", userplugin::output_image, std::move(image), true};
}
}  // namespace

Viewer::Viewer(std::shared_ptr<const ViewerSettings> settings) : impl_(std::make_unique<pimpl>())
{
    if (!settings->get_plugin_string().empty()) {
        impl_->plugin.emplace(settings->get_plugin_string());
    }
    // Moved last, because the plug-in string above is still read through this pointer.
    impl_->settings = std::move(settings);
}

Viewer::~Viewer() = default;

std::shared_ptr<const ViewerSettings> Viewer::get_settings() const
{
    return impl_->settings;
}

userplugin::return_t Viewer::apply(std::shared_ptr<data::Measurement> measurement) const
{
    std::lock_guard lock(impl_->mutex);
    // Taken after the lock, so the "Viewer" step leaves out the wait for another caller but
    // includes the wait for a pool thread.
    const auto start = clock::now();
    userplugin::return_t outputs;
    // The task writes to locals of this call by reference, so it has to be finished before outputs
    // is returned.
    common::runSingleOnThreadPool([this, &measurement, start, &outputs] { impl_->run(*measurement, start, outputs); },
                                  userplugin::getUserpluginThreadPool(), true);
    return outputs;
}

void Viewer::pimpl::run(data::Measurement& measurement, data::Measurement::time_point start,
                        userplugin::return_t& out) const
{
    const auto algorithm = pansharpening::PanSharpeningAlgorithmFactory::generate(
        settings->get_pan_sharpening_algorithm(), settings->get_pan_sharpening_interpolation_type());
    const data::Measurement::data_map_t items = measurement.getData();
    const bool preview_as_pan = settings->get_pan_sharpening_algorithm() == ViewerSettings::Algorithm::Alphablend;
    const detail::ViewInputs inputs = detail::view_inputs(items, preview_as_pan);

    if (inputs.cube != nullptr && plugin) {
        plugin_outputs(measurement, *algorithm, inputs, out);
    }
    // Also reached after a plug-in run whose outputs were all filtered out, for example when each
    // is hidden and the settings do not ask for complete output.
    if (out.empty()) {
        if (auto preview = detail::first_item_element(items, data::literals::preview_name)) {
            out.push_back(own_output(std::dynamic_pointer_cast<const data::IGenericData>(preview)));
        } else if (auto pan = detail::first_item_element(items, data::literals::pan_name)) {
            out.push_back(own_output(std::dynamic_pointer_cast<const data::IGenericData>(pan)));
        } else if (inputs.cube == nullptr) {
            // With no preview, pan or cube the caller gets an empty list, and no "Viewer" step is
            // recorded.
            log_error("Cube could not be processed.");
            return;
        } else {
            out.push_back(detail::fallback_view(*inputs.cube));
        }
    }
    measurement.addProfileStep("Viewer", start, clock::now());
}

void Viewer::pimpl::plugin_outputs(data::Measurement& measurement,
                                   const pansharpening::IPanSharpeningAlgorithm& algorithm,
                                   const detail::ViewInputs& inputs, userplugin::return_t& out) const
{
    const bool pre = settings->get_pre_pan_sharpen_cube();
    // Shares ownership with the cube item while pointing at the cube inside it, so both branches
    // leave an owning pointer in the same variable.
    std::shared_ptr<const data::Cube> cube(inputs.cube_item, inputs.cube);
    if (pre) {
        cube = detail::pre_pan_sharpened(algorithm, inputs, settings->get_pan_scale(), 1, false,
                                         settings->get_opacity());
    }
    const auto wavelengths = detail::wavelengths_of(*cube);

    auto before = clock::now();
    userplugin::return_t outputs = plugin->evaluate(cube.get());
    measurement.addProfileStep("Userplugin", before, clock::now());

    for (auto& output : outputs) {
        if (!output.show && !settings->get_complete()) {
            continue;
        }
        if (output.kind == userplugin::output_data) {
            out.push_back(std::move(output));
        } else if (output.kind == userplugin::output_image) {
            before = clock::now();
            // The pan scale is applied once: with a scale of 0.6, pre-sharpening uses 0.6 on the
            // cube and passes 0.0 here, otherwise the image gets the 0.6.
            auto result = algorithm.sharp_and_select(wavelengths, "all", output.data.get(), inputs.pan.get(),
                                                     inputs.pan_ratio.get(), pre ? 0.0 : settings->get_pan_scale(), 1,
                                                     false, settings->get_opacity());
            measurement.addProfileStep("Pansharpening (post)", before, clock::now());
            // Without a new owner in the result, the output keeps the image the plug-in delivered.
            if (result.cube_owner) {
                output.data = std::move(result.cube_owner);
            }
            out.push_back(std::move(output));
        }
    }
}

}  // namespace halvex::processing
