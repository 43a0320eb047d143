#include "demo_processing.hpp"

#include <vurex.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <opencv2/core.hpp>

#include <halvex/common/exceptions.hpp>
#include <halvex/common/translation.hpp>
#include <halvex/data/dictionaries.hpp>
#include <halvex/data/item_names.hpp>
#include <halvex/data/measurement.hpp>
#include <halvex/data/types/cube.hpp>
#include <halvex/data/types/generic_data.hpp>
#include <halvex/data/types/generic_data_interface.hpp>
#include <halvex/data/types/proc_data_gen.hpp>
#include <halvex/factory/calibration.hpp>
#include <halvex/factory/calibration_cache.hpp>
#include <halvex/mods/simproduct/simproduct.hpp>
#include <halvex/sdk/module_catalog.hpp>
#include <halvex/tools/process_location.hpp>

#include "demo_files.hpp"
#include "processing_fixtures.hpp"

namespace halvex::demo {

namespace {

using mesu_ptr = std::shared_ptr<data::Measurement>;
using Ref = const data::Measurement*;

constexpr int mosaic = 4;  // a 4 x 4 mosaic: 16 bands
constexpr int bands = mosaic * mosaic;

/// The first 16-bit "raw" item as a single-channel matrix; empty when there is none.
cv::Mat raw_of(const data::Measurement& m)
{
    const auto item = m.getData().find("raw");
    if (item == m.getData().end() || item->second.empty()) {
        return {};
    }
    const auto* raw = dynamic_cast<const data::IGenericData*>(item->second.front().get());
    return raw != nullptr && raw->to_mat_const().type() == CV_16UC1 ? raw->to_mat_const() : cv::Mat();
}

/// The raw frame as a cube of (rows / 4) x (columns / 4) x 16 doubles, band b from mosaic cell (b / 4, b % 4).
cv::Mat demosaic(const cv::Mat& raw)
{
    const int rows = raw.rows / mosaic;
    const int columns = raw.cols / mosaic;
    cv::Mat cube(rows, columns, CV_64FC(bands));
    for (int y = 0; y < rows; ++y) {
        for (int x = 0; x < columns; ++x) {
            auto* pixel = cube.ptr<double>(y) + static_cast<std::ptrdiff_t>(x) * bands;
            for (int b = 0; b < bands; ++b) {
                pixel[b] = raw.at<std::uint16_t>(y * mosaic + b / mosaic, x * mosaic + b % mosaic);
            }
        }
    }
    return cube;
}

/// The dark-subtracted cube, negative values kept; without a dark the cube itself.
cv::Mat dark_subtracted(const data::Measurement& m, Ref dark)
{
    cv::Mat cube = demosaic(raw_of(m));
    if (dark != nullptr) {
        cube -= demosaic(raw_of(*dark));
    }
    return cube;
}

/// Replaces the "cube" item with `values` converted to `depth`, and adds the raw frame as "pan_16".
void store_cube(const mesu_ptr& m, const cv::Mat& values, int depth, data::CaptureMode::CaptureMode mode)
{
    cv::Mat converted;
    values.convertTo(converted, depth);  // saturates: negative dark-subtracted values become 0 in u16
    std::shared_ptr<const data::IGenericData> data;
    if (depth == CV_16U) {
        data = data::GenericData<std::uint16_t>::create(converted, data::MemoryFactory::FactoryArgs{})->freeze();
    } else {
        data = data::GenericData<float>::create(converted, data::MemoryFactory::FactoryArgs{})->freeze();
    }
    auto wavelengths = std::make_shared<std::vector<std::uint32_t>>();
    for (std::uint32_t b = 0; b < bands; ++b) {
        wavelengths->push_back(450 + 20 * b);
    }
    m->del_Data(data::literals::cube_name);
    m->addDataElement(data::literals::cube_name,
                      {std::make_shared<data::ProcDataGen>(std::make_shared<const data::Cube>(
                          data, std::move(wavelengths), static_cast<std::uint8_t>(mode)))});
}

/// Adds the raw frame as "pan_16", so that reflectance processing finds a pan image in measurement and white.
void add_pan(const mesu_ptr& m)
{
    const cv::Mat raw = raw_of(*m);
    if (raw.empty()) {
        return;
    }
    m->del_Data(data::literals::pan_name16);
    m->addDataElement(data::literals::pan_name16,
                      {data::GenericData<std::uint16_t>::create(raw, data::MemoryFactory::FactoryArgs{})->freeze()});
}

/// The demo cubalizer: fills the simulated product's callables, which compute nothing on their own.
void install_cubalizer(mods::simproduct::Simproduct& product)
{
    namespace mode = data::CaptureMode;
    product.cubalize_raw_fn = [](mesu_ptr& m, Ref) {
        store_cube(m, demosaic(raw_of(*m)), CV_16U, mode::Cube_Raw);
        add_pan(m);
    };
    product.cubalize_ds_fn = [](mesu_ptr& m, Ref dark, Ref) {
        store_cube(m, dark_subtracted(*m, dark), CV_16U, mode::Cube_DarkSubtract);
        add_pan(m);
    };
    product.cubalize_ref_fn = [](mesu_ptr& m, Ref dark, Ref white, Ref, Ref) {
        const cv::Mat numerator = dark_subtracted(*m, dark);
        cv::Mat reflectance = cv::Mat::zeros(numerator.size(), numerator.type());
        if (white != nullptr) {
            const cv::Mat denominator = dark_subtracted(*white, dark);
            const auto total = numerator.total() * bands;
            const auto* n = numerator.ptr<double>();
            const auto* d = denominator.ptr<double>();
            auto* r = reflectance.ptr<double>();
            for (std::size_t i = 0; i < total; ++i) {
                r[i] = d[i] > 0 ? n[i] / d[i] * 10000.0 : 0.0;
            }
        }
        store_cube(m, reflectance, CV_16U, mode::Cube_Reflectance);
        add_pan(m);
    };
    product.cubalize_sprad_fn = [](mesu_ptr& m, Ref dark, Ref, Ref, Ref) {
        store_cube(m, dark_subtracted(*m, dark), CV_32F, mode::Cube_SpectralRadiance);
        add_pan(m);
    };
    product.processCalibration_fn = [](mesu_ptr& m, data::CalibrationType::CalibrationType, Ref) { add_pan(m); };
}

/// Turns a failed C call into the exception the demo's sections report.
void check(int status, const char* call)
{
    if (status != VUREX_STATUS_OK) {
        throw common::exception_invalid_state(to_wmsg(std::string(call) + " failed: " + vurex_get_last_error_msg()), 1);
    }
}

int load(const std::filesystem::path& path)
{
    int handle = 0;
    check(vurex_measurement_load(path.c_str(), &handle), "vurex_measurement_load");
    return handle;
}

/// The cube and the items of a processed measurement, read through the C interface.
void print_result(int mesu, std::ostream& out)
{
    vurex_imbuffer_t cube{};
    if (vurex_measurement_get_data_image(mesu, data::literals::cube_name.c_str(), &cube) == VUREX_STATUS_OK) {
        out << "    cube " << cube.height << " x " << cube.width << " x " << cube.channels << ", bands "
            << cube.wavelength[0] << " to " << cube.wavelength[cube.channels - 1] << " nm, format " << cube.format
            << "\n";
    } else {
        out << "    no cube\n";
    }
    int count = 0;
    check(vurex_measurement_get_data_count(mesu, &count), "vurex_measurement_get_data_count");
    out << "    items:";
    for (int i = 0; i < count; ++i) {
        char key[256];
        int type = 0;
        check(vurex_measurement_get_data_info(mesu, key, &type, i), "vurex_measurement_get_data_info");
        out << " " << key;
    }
    out << "\n";
}

void print_references(int context, std::ostream& out)
{
    static constexpr const char* names[] = {"dark", "white", "white's dark", "spectral radiance", "distance"};
    out << "  references set:";
    for (int type = VUREX_REFERENCE_DARK; type <= VUREX_REFERENCE_DISTANCE; ++type) {
        int has = 0;
        check(vurex_proc_cont_has_reference(context, type, &has), "vurex_proc_cont_has_reference");
        if (has != 0) {
            out << " " << names[type];
        }
    }
    out << "\n";
}

}  // namespace

void show_processing(const std::filesystem::path& out_dir, std::ostream& out)
{
    sdk::register_all_modules();
    const auto directory = tools::process_path() / "calibrations" / "simproduct";
    // Held for the whole section: the cache hands every later request for this calibration, the C interface's
    // included, this same live object, whose module gets the demo cubalizer.
    const auto calibration = factory::CalibrationCache::get_instance().get_Calibration(directory);
    auto* product = dynamic_cast<mods::simproduct::Simproduct*>(calibration->get_product().get());
    if (product == nullptr) {
        throw common::exception_invalid_state(to_wmsg("The demo calibration does not use the simulated product."), 1);
    }
    // Before any context shares the module: the callables are not guarded.
    install_cubalizer(*product);
    out << "  The simulated product computes nothing. The cubes below come from the demo's own cubalizer\n"
        << "  (a 4 x 4 mosaic read as 16 bands at 450 + 20 b nm), not from a camera line.\n";

    // The files the C calls read: a scene, a dark and a white in a session file, a spectral-radiance reference.
    const auto files = out_dir / "processing";
    tools::write_processing_fixtures(files, read_file(directory / "init.xml"));
    // Spectral radiance compares factory dates instead of calibration ids, and the simulated product's date is
    // taken when the process first asks: the scene gets it here. A copy of the scene then fits as
    // spectral-radiance reference; the demo cubalizer does not read it.
    const auto scene_file = std::make_shared<data::Measurement>((files / "named" / "scene.qv3").string(), true);
    scene_file->setFactoryCalibrationDate(
        std::chrono::time_point_cast<std::chrono::nanoseconds>(calibration->getFactoryCalibrationDate()));
    scene_file->save(false, true);
    std::filesystem::copy_file(files / "named" / "scene.qv3", files / "sprad.qv3",
                               std::filesystem::copy_options::overwrite_existing);

    check(vurex_init("", VUREX_LOG_LEVEL_WARNING), "vurex_init");
    int calib = 0;
    check(vurex_calib_create_from_path(directory.c_str(), &calib), "vurex_calib_create_from_path");
    int context = 0;
    check(vurex_proc_cont_create_from_calib(calib, &context), "vurex_proc_cont_create_from_calib");
    char id[256];
    check(vurex_proc_cont_get_calib_id(context, id), "vurex_proc_cont_get_calib_id");
    out << "  context " << context << " on calibration \"" << id << "\"\n";

    int session = 0;
    check(vurex_session_file_load((files / "references.qv3s").c_str(), &session), "vurex_session_file_load");
    int references[3] = {0, 0, load(files / "sprad.qv3")};
    check(vurex_session_file_get_reference_mesu(session, 0, VUREX_REFERENCE_DARK, &references[0]),
          "vurex_session_file_get_reference_mesu");
    check(vurex_session_file_get_reference_mesu(session, 0, VUREX_REFERENCE_WHITE, &references[1]),
          "vurex_session_file_get_reference_mesu");
    const int types[3] = {VUREX_REFERENCE_DARK, VUREX_REFERENCE_WHITE, VUREX_REFERENCE_SPECTRAL_RADIANCE};
    for (int i = 0; i < 3; ++i) {
        check(vurex_proc_cont_set_reference(context, references[i], types[i]), "vurex_proc_cont_set_reference");
        check(vurex_measurement_free(&references[i]), "vurex_measurement_free");
    }
    print_references(context, out);

    int scene = load(files / "named" / "scene.qv3");
    vurex_save_args_t save{};
    save.allow_overwrite = 1;
    const auto saved = out_dir / "processed";
    for (int mode = VUREX_PROCESSING_MODE_CUBE_RAW; mode <= VUREX_PROCESSING_MODE_CUBE_FLAT_FIELDING; ++mode) {
        int copy = 0;
        check(vurex_measurement_deep_copy(scene, &copy), "vurex_measurement_deep_copy");
        check(vurex_proc_cont_set_args(context, vurex_proc_args_t{mode, 0}), "vurex_proc_cont_set_args");
        if (vurex_proc_cont_apply(context, copy) != VUREX_STATUS_OK) {
            out << "  mode " << mode << ": refused (" << vurex_get_last_error_msg() << ")"
                << (mode == VUREX_PROCESSING_MODE_CUBE_FLAT_FIELDING ? ", as the calibration cannot" : "") << "\n";
        } else {
            const std::string name = "scene_mode" + std::to_string(mode);
            check(vurex_measurement_set_name(copy, name.c_str()), "vurex_measurement_set_name");
            check(vurex_measurement_save(copy, saved.c_str(), save), "vurex_measurement_save");
            out << "  mode " << mode << ": processed, saved as " << (saved / (name + ".qv3")).string() << "\n";
            print_result(copy, out);
        }
        check(vurex_measurement_free(&copy), "vurex_measurement_free");
    }

    // A second context from the session file: it brings its dark and white, and the session's frames fit it.
    int from_session = 0;
    check(vurex_proc_cont_create_from_session_file(session, &from_session), "vurex_proc_cont_create_from_session_file");
    out << "  context " << from_session << " from the session file " << (files / "references.qv3s").string() << "\n";
    print_references(from_session, out);
    int frame = 0;
    check(vurex_session_file_get_mesu(session, 0, VUREX_SESSION_READ_STORED_FRAMES, &frame),
          "vurex_session_file_get_mesu");
    check(vurex_proc_cont_set_args(from_session, vurex_proc_args_t{VUREX_PROCESSING_MODE_CUBE_REFLECTANCE, 0}),
          "vurex_proc_cont_set_args");
    check(vurex_proc_cont_apply(from_session, frame), "vurex_proc_cont_apply");
    out << "  its first frame in reflectance:\n";
    print_result(frame, out);

    check(vurex_measurement_free(&frame), "vurex_measurement_free");
    check(vurex_measurement_free(&scene), "vurex_measurement_free");
    check(vurex_proc_cont_free(&from_session), "vurex_proc_cont_free");
    check(vurex_proc_cont_free(&context), "vurex_proc_cont_free");
    check(vurex_session_file_free(&session), "vurex_session_file_free");
    check(vurex_calib_free(&calib), "vurex_calib_free");
}

}  // namespace halvex::demo
