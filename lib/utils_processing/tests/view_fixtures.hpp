#pragma once
// Plug-in documents and processed measurements for the viewer and view-exporter tests.
#include <algorithm>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <halvex/common/embedded_schemas.hpp>
#include <halvex/common/literals.hpp>
#include <halvex/common/logger.hpp>
#include <halvex/data/types/profile_data.hpp>
#include <halvex/test/recording_sink.hpp>

#include "exporter_fixtures.hpp"

namespace halvex::processing::testing {

/// A plug-in named `name` with a wavelength input "w" (600 nm) and `body`.
inline std::string view_document(const std::string& body, const std::string& name = "test")
{
    return "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<userplugin xmlns=\"" + common::userplugin_namespace_uri() +
           "\">\n<configuration name=\"" + name +
           "\" plugin_version=\"1.0.0\" required_engine_version=\"3.2.0\">\n"
           "<input id=\"w\" type=\"wavelength\">600</input>\n" +
           body + "\n</configuration>\n</userplugin>\n";
}

/// An image output `id` showing band "w" in gray.
inline std::string image_output(const std::string& id, const std::string& show = "true")
{
    return "<output_image id=\"" + id + "\" show=\"" + show +
           "\"><gray min=\"0\" max=\"100\"><variable ref=\"w\"/></gray></output_image>";
}

/// A data output `id` holding band "w".
inline std::string data_output(const std::string& id, const std::string& show = "true")
{
    return "<output_data id=\"" + id + "\" show=\"" + show + "\"><variable ref=\"w\"/></output_data>";
}

/// What a processed measurement holds besides its cube.
struct ViewItems {
    bool cube = true;
    bool preview = false;
    bool pan = false;
    bool profiling = true;
};

inline constexpr std::uint64_t cube_columns = 4;
inline constexpr std::uint64_t cube_rows = 3;

/// A measurement with a 4 x 3 x 5 uint16 cube (500 to 700 nm), an 8 x 6 one-channel 8-bit preview and pan when
/// asked, and a profiling record.
inline std::shared_ptr<data::Measurement> view_measurement(const ViewItems& items, const std::string& name = "m_0001",
                                                           const std::string& folder = "")
{
    auto m = bare_measurement(folder, name);
    if (items.cube) {
        add_cube(*m, ramp_item<std::uint16_t>(cube_columns, cube_rows, 5, 3.0), {500, 550, 600, 650, 700},
                 data::CaptureMode::Cube_Reflectance);
    }
    if (items.preview) {
        m->addDataElement(data::literals::preview_name, {ramp_item<std::uint8_t>(8, 6, 1, 2.0)});
    }
    if (items.pan) {
        m->addDataElement(data::literals::pan_name, {ramp_item<std::uint8_t>(8, 6, 1, 1.0, 10.0)});
    }
    if (items.profiling) {
        m->addDataElement(common::literals::profiling_data_key, {std::make_shared<data::ProfileData>("profiling")});
    }
    return m;
}

/// The names of the profile steps the measurement gained, e.g. "enter_Viewer".
inline std::vector<std::string> profile_steps(const data::Measurement& m)
{
    std::vector<std::string> names;
    const auto found = m.getData().find(common::literals::profiling_data_key);
    if (found == m.getData().end()) {
        return names;
    }
    const auto& profile = dynamic_cast<const data::ProfileData&>(*found->second.front());
    for (const auto& step : profile.steps()) {
        names.push_back(step.first);
    }
    return names;
}

inline bool has_step(const data::Measurement& m, const std::string& step)
{
    const auto steps = profile_steps(m);
    return std::find(steps.begin(), steps.end(), "leave_" + step) != steps.end();
}

/// Records every log record of the test into `book`; removes itself at the end.
class LogRecording {
public:
    LogRecording() { get_logger()->add_sink(std::make_unique<halvex::test::recording_sink>("view_records", book)); }
    ~LogRecording() { get_logger()->remove_sink("view_records"); }
    LogRecording(const LogRecording&) = delete;
    LogRecording& operator=(const LogRecording&) = delete;

    /// Texts of the error records.
    std::vector<std::string> errors() const
    {
        std::vector<std::string> out;
        for (const auto& r : book->records()) {
            if (r.level == common::level::error) {
                out.push_back(r.text);
            }
        }
        return out;
    }

    std::shared_ptr<halvex::test::record_book> book = std::make_shared<halvex::test::record_book>();
};

}  // namespace halvex::processing::testing
