/*
 * Takes one acquisition context through a full demo run: wait for initialization, switch modes,
 * save one software capture, then record two seconds of internal triggering. Requests to the
 * context answer through futures; the helpers wait on them with a time limit and turn a missing
 * answer into an exception, which ends the run. The steps depend on the mode set before them, so
 * the switches between them cannot be reordered freely. The helpers keep no state of their own and
 * share only the context, the output stream and the target folder.
 */
#include "demo_acquisition.hpp"

#include <chrono>
#include <filesystem>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include <halvex/acquisition/acquisition_context.hpp>
#include <halvex/common/exceptions.hpp>
#include <halvex/common/translation.hpp>
#include <halvex/data/dictionaries.hpp>
#include <halvex/data/measurement.hpp>
#include <halvex/factory/calibration.hpp>
#include <halvex/mods/device.hpp>
#include <halvex/sdk/module_catalog.hpp>
#include <halvex/tools/process_location.hpp>

#include "demo_files.hpp"

namespace halvex::demo {
namespace demo_acquisition_detail {
namespace {
// The limit for each single wait, not for the whole demo.
constexpr auto patience = std::chrono::seconds(20);

// Never returns, so callers can use a future or a saved file right after their check without an
// else branch.
[[noreturn]] void fail(const std::string& what)
{
    throw common::exception_invalid_state(to_wmsg(what), 1);
}

// Each value comes from its own getter call, so the lines can mix old and new values if the
// context changes while they are printed.
void print_state(std::ostream& out, const acquisition::AcquisitionContext& context)
{
    const auto mode = context.get_operation_mode();
    out << "  mode " << data::OperatingMode::dict2.at(mode) << ", hardware state "
        << static_cast<int>(context.get_hardware_state()) << "\n";
    out << "    fps " << context.get_fps() << ", integration time " << context.get_integration_time()
        << " ms, averaging " << context.get_average() << ", auto exposure " << context.get_auto_exp() << ", binning "
        << context.get_binning() << ", running " << context.get_running() << "\n";
    out << "    capabilities:";
    for (const auto capability : context.get_capabilities()) {
        out << " " << data::OperatingModeCapabilities::dict2.at(capability);
    }
    out << "\n";
}

// Prints the state only after the switch has been answered, so the output shows the new mode's
// values.
void switch_to(std::ostream& out, acquisition::AcquisitionContext& context, data::OperatingMode::OperatingMode mode)
{
    const auto done = context.set_operation_mode(mode);
    if (done.wait_for(patience) != std::future_status::ready) {
        fail("The switch to " + data::OperatingMode::dict2.at(mode) + " was not answered.");
    }
    // wait_for only tells that an answer is there; get() rethrows an exception if the switch ended
    // with one.
    done.get();
    print_state(out, context);
}

/// Saves `measurement` into `folder` and prints its file name, frame id and integration time.
void save_and_print(std::ostream& out, const std::filesystem::path& folder, data::Measurement& measurement)
{
    // The folder is set before saving, and the printed name is read back from the measurement
    // afterwards, so it is the measurement's own path that is reported.
    measurement.setPath(folder.string());
    if (!measurement.save(false, true)) {
        fail("Could not save " + measurement.getFilePath() + ".");
    }
    out << "    " << std::filesystem::path(measurement.getFilePath()).filename().string() << ": frame id "
        << measurement.getFrameID() << ", integration time " << measurement.get_integrationTime() << " ms\n";
}

/// One software capture, saved.
void capture_one(std::ostream& out, const std::filesystem::path& folder, acquisition::AcquisitionContext& context)
{
    const auto future = context.capture(false);
    if (future.wait_for(patience) != std::future_status::ready) {
        fail("The software capture was not answered.");
    }
    // Printed only once the answer is there, so a capture that times out leaves no heading without
    // a file below it.
    out << "  software capture:\n";
    save_and_print(out, folder, *future.get());
}

/// Two seconds of internal triggering, every measurement saved.
void record_internal(std::ostream& out, const std::filesystem::path& folder, acquisition::AcquisitionContext& context)
{
    const auto started = context.continuous(true);
    if (started.wait_for(patience) != std::future_status::ready) {
        fail("Continuous acquisition did not start.");
    }
    context.flush_measurements();
    out << "  two seconds of internal triggering:\n";
    // The two seconds start after the start was confirmed and the flush is done, so a slow start
    // does not shorten the recording.
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(2);
    int recorded = 0;
    while (std::chrono::steady_clock::now() < end) {
        // Worked out anew on each pass, so a wait is limited to the time that remains: 1.4 s into
        // the recording it is at most 600 ms. An empty result is not counted, and the loop checks
        // the clock again.
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
        if (const auto next = context.get_next_measurement(left)) {
            save_and_print(out, folder, **next);
            ++recorded;
        }
    }
    context.continuous(false).wait_for(patience);
    out << "  recorded " << recorded << " measurements\n";
    // Checked after the stop request, so a recording that got nothing still asks the context to
    // stop before the exception leaves.
    if (recorded == 0) {
        fail("Internal triggering delivered no measurement.");
    }
}
}  // namespace
}  // namespace demo_acquisition_detail

void show_acquisition(const std::filesystem::path& out_dir, std::ostream& out)
{
    sdk::register_all_modules();
    const auto init = tools::process_path() / "calibrations" / "simproduct" / "init.xml";
    // Gets the text of init.xml and, separately, the folder that holds it,
    // calibrations/simproduct.
    const auto calibration = std::make_shared<const factory::Calibration>(
        read_file(init), "", "simproduct-sample", init.parent_path(), true, std::nullopt, std::nullopt);
    acquisition::AcquisitionContext context(calibration);
    out << "  devices: " << context.get_device_cnt() << ", first " << context.get_device(0)->get_ID() << "\n";

    // Initialization is polled through a flag, not awaited on a future. With 50 ms between checks,
    // the 20 second limit allows roughly 400 of them.
    const auto deadline = std::chrono::steady_clock::now() + demo_acquisition_detail::patience;
    while (!context.get_isInitialized()) {
        if (std::chrono::steady_clock::now() > deadline) {
            demo_acquisition_detail::fail("The acquisition context did not come up.");
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    out << "  initialized\n";
    demo_acquisition_detail::print_state(out, context);
    demo_acquisition_detail::switch_to(out, context, data::OperatingMode::Internal);
    // Shows the second mode and also leaves the context in Software, which the capture below
    // needs.
    demo_acquisition_detail::switch_to(out, context, data::OperatingMode::Software);

    const auto folder = out_dir / "acquisition";
    demo_acquisition_detail::capture_one(out, folder, context);
    // Back to Internal, because record_internal starts continuous acquisition without choosing a
    // mode itself.
    demo_acquisition_detail::switch_to(out, context, data::OperatingMode::Internal);
    demo_acquisition_detail::record_internal(out, folder, context);
}
}  // namespace halvex::demo
