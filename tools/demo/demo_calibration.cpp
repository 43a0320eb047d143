/*
 * Loads the sample calibration together with its delta and prints what can be read back from the
 * result. The modules are registered first, then both XML texts are read from beside the
 * executable and handed to one Calibration object, which answers the queries that follow. No
 * camera is triggered and no measurement is taken.
 */
#include "demo_calibration.hpp"

#include <filesystem>
#include <memory>
#include <string>

#include <halvex/common/exceptions.hpp>
#include <halvex/common/translation.hpp>
#include <halvex/data/dictionaries.hpp>
#include <halvex/factory/calibration.hpp>
#include <halvex/mods/product.hpp>
#include <halvex/sdk/module_catalog.hpp>
#include <halvex/tools/process_location.hpp>

#include "demo_files.hpp"

namespace halvex::demo {
void show_calibration(std::ostream& out)
{
    sdk::register_all_modules();
    const auto directory = tools::process_path() / "calibrations";
    const auto init = directory / "simproduct" / "init.xml";
    const auto delta = read_file(directory / "simproduct-delta.xml");
    const factory::Calibration calibration(read_file(init), "", "simproduct-sample", init.parent_path(), true,
                                           std::nullopt, delta);

    const auto product = calibration.getProductData();
    out << "  document:      " << init.string() << " with its delta\n";
    out << "  product:       " << product->display_name() << " (module "
        << calibration.extract_node("product").attribute("plugin").value() << ")\n";
    // The serial number comes from the product data, with the delta already applied. Without an
    // annotation name the quotes stay empty.
    out << "  serial number: " << product->serial_number() << " (corrected by the delta \""
        << calibration.getAnnotationName().value_or("") << "\")\n";
    for (const auto& [mode, codes] : calibration.get_capabilities()) {
        out << "  mode " << mode << ":";
        for (const auto code : codes) {
            out << " " << code;
        }
        out << "\n";
    }
    const auto scripts = calibration.get_scripts();
    out << "  start mode:    " << data::OperatingMode::dict2.at(scripts.start_mode) << "\n";
    out << "  start script:\n";
    for (const auto& command : scripts.start_script) {
        out << "    " << command.name;
        for (const auto& [name, value] : command.attributes) {
            out << " " << name << "=\"" << value << "\"";
        }
        out << "\n";
    }
    // There is no measurement in this section, so the metrics are requested with a null pointer,
    // and the text below reports the returned value as not a valid metric.
    std::shared_ptr<data::Measurement> no_measurement;
    const auto metrics = calibration.get_product()->calcExposureMetrics(no_measurement);
    out << "  The simulated product computes nothing: cubes stay as they are, exposure metric "
        << metrics.intensityDeviation << " (no valid metric).\n";
}
}  // namespace halvex::demo
