#pragma once
// Measurement: one measurement with its metadata, its named data items and its references.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <halvex/common/export.hpp>
#include <halvex/data/dictionaries.hpp>
#include <halvex/data/fwd.hpp>  // AssemblyData, ProductData, IData, CalibFile: held through shared_ptr only

namespace halvex::data {

/// One measurement, shared through std::shared_ptr. It has no lock of its own: one thread at a time may change
/// it (the profile record takes its own lock). Image items are kept in their frozen, read-only form.
class HALVEX_EXPORT Measurement {
public:
    using time_point = std::chrono::time_point<std::chrono::system_clock, std::chrono::nanoseconds>;
    /// Item name -> its elements (never an empty list), ordered by name.
    using data_map_t = std::map<std::string, std::vector<std::shared_ptr<const IData>>>;
    using capabilities_t = std::set<OperatingModeCapabilities::OperatingModeCapabilities>;

    /// A measurement with no data items, from capture metadata.
    Measurement(std::string path, std::string name, double integration_time_ms,
                std::shared_ptr<const AssemblyData> assembly_data, std::shared_ptr<const ProductData> product_data,
                time_point capture_time, time_point factory_calibration_date, std::string unique_factory_filename,
                std::shared_ptr<const calibfile::CalibFile> calib_file,
                std::optional<time_point> radiometric_calibration_date, std::optional<time_point> dark_calibration_date,
                std::optional<time_point> reflectance_calibration_date, std::string path_ff, std::string comment,
                std::string session_name, std::uint32_t sequence_no, std::uint32_t video_no, std::uint64_t num_avg,
                std::uint64_t frame_id, capabilities_t capabilities, bool flag,
                OperatingMode::OperatingMode operating_mode, std::optional<double> fps);
    /// Reads the measurement file `path` (folder: its directory; name: its file name less ".qv3"). With
    /// `load_images` false, image and cube items are skipped. Throws exception_file_not_found "Failed to locate
    /// file measurement '{1}'." when it cannot be opened, exception_corrupted_data "Invalid measurement binary
    /// data." when the bytes are no measurement file; side files that are missing or damaged throw too. Buffers of
    /// 1 MiB and more point into the bytes read (kept alive by the buffers), so they are not copied twice.
    Measurement(const std::string& path, bool load_images);
    /// Decodes the bytes of a measurement file held in memory; side files are looked for in `folder`. Everything
    /// is copied out of `bytes`. Throws as the file constructor does.
    Measurement(const std::uint8_t* bytes, std::size_t size, std::string folder, std::string name, bool load_images);
    virtual ~Measurement();

    /// A new measurement with the same metadata, references and calibration, and a deep copy of every item.
    virtual std::shared_ptr<Measurement> clone() const;
    /// A new measurement with the same metadata, references and calibration; with `share_data` the items are
    /// shared (the data map is copied, the elements are not), otherwise it has none.
    virtual std::shared_ptr<Measurement> makeFlatCopy(bool share_data) const;

    /// Writes getFilePath(): folder created when missing, written to a temporary name and renamed. `fragmented`
    /// puts image and cube data into TIFF side files in the folder, named afresh for each save; the record's
    /// rename is the one commit point, after which the side files of the replaced record are removed. Temporary
    /// files that killed saves left in the folder are removed first. Returns false, after an error record, when
    /// the file exists and `overwrite` is false or the folder is no directory. Throws exception_filesystem "Could
    /// not open stream for writing." when it cannot write, when the folder cannot be made, and the side file's
    /// exception when a side file fails; the earlier record and its side files are left as they were then.
    bool save(bool fragmented, bool overwrite) const;

    // Data items.
    const data_map_t& getData() const noexcept { return data_; }
    /// Replaces all items; typed buffers are frozen, empty lists dropped.
    void set_Data(data_map_t data);
    /// Puts `elements` under `name`, replacing an earlier entry; typed buffers are frozen. An empty list removes
    /// the entry. Throws exception_invalid_argument for a null element.
    void addDataElement(const std::string& name, std::vector<std::shared_ptr<const IData>> elements);
    /// Removes the entry `name`; no error when absent.
    void del_Data(const std::string& name);
    bool has_tag(const std::string& name) const;
    bool has_cube() const;
    bool hasPreview() const;
    /// Whether any poor-measurement flag item is present.
    bool getIsPoorMeasurement() const;
    /// Removes "cube" and "cube_info_layer".
    void clear_cube();
    void clear_implicit_dark();
    void clear_implicit_white();
    void clear_implicit_whitedark();
    void clear_implicit_sprad();
    /// Also removes "DISTANCE_DATA".
    void clear_implicit_distance();
    /// Adds "enter_<step>" at `start` and "leave_<step>" at `end` to the "profiling" ProfileData; nothing when
    /// there is none.
    void addProfileStep(const std::string& step, time_point start, time_point end);
    /// Adds `step` at `time` to the "profiling" ProfileData. Throws std::out_of_range when there is no such item;
    /// an item of another kind is left alone.
    void addProfilePoint(const std::string& step, time_point time);

    // References held in memory (null when none).
    std::shared_ptr<Measurement> getDarkPtr() const { return dark_; }
    std::shared_ptr<Measurement> getWhitePtr() const { return white_; }
    std::shared_ptr<Measurement> getWhiteDarkPtr() const { return white_dark_; }
    std::shared_ptr<Measurement> getSpradPtr() const { return sprad_; }
    std::shared_ptr<Measurement> getDistPtr() const { return dist_; }
    void setDarkPtr(std::shared_ptr<Measurement> m) { dark_ = std::move(m); }
    void setWhitePtr(std::shared_ptr<Measurement> m) { white_ = std::move(m); }
    void setWhiteDarkPtr(std::shared_ptr<Measurement> m) { white_dark_ = std::move(m); }
    void setSpradPtr(std::shared_ptr<Measurement> m) { sprad_ = std::move(m); }
    void setDistPtr(std::shared_ptr<Measurement> m) { dist_ = std::move(m); }

    // Names and paths.
    const std::string& getName() const noexcept { return name_; }
    void setName(std::string name) { name_ = std::move(name); }
    /// The folder (or session file) the measurement belongs to; empty for a new one.
    const std::string& getContainingFolderPath() const noexcept { return path_; }
    void setPath(std::string path) { path_ = std::move(path); }
    /// Containing folder / name + ".qv3".
    std::string getFilePath() const;
    const std::string& getComment() const noexcept { return comment_; }
    void setComment(std::string comment) { comment_ = std::move(comment); }
    const std::string& get_sessionName() const noexcept { return session_name_; }
    void set_sessionName(std::string name) { session_name_ = std::move(name); }
    const std::string& get_path_ff() const noexcept { return path_ff_; }

    // Capture metadata.
    double get_integrationTime() const noexcept { return integration_time_ms_; }
    time_point getCaptureTime() const noexcept { return capture_time_; }
    /// Capture time in ns since the epoch.
    std::int64_t get_capture_timestamp() const noexcept { return capture_time_.time_since_epoch().count(); }
    std::uint64_t get_numAvg() const noexcept { return num_avg_; }
    std::uint32_t get_videoNo() const noexcept { return video_no_; }
    std::uint32_t get_sequenceNo() const noexcept { return sequence_no_; }
    void set_videoNo(std::uint32_t value) { video_no_ = value; }
    void set_sequenceNo(std::uint32_t value) { sequence_no_ = value; }
    std::uint64_t getFrameID() const noexcept { return frame_id_; }
    const capabilities_t& get_Capabilities() const noexcept { return capabilities_; }
    bool get_flag() const noexcept { return flag_; }
    OperatingMode::OperatingMode getOperatingMode() const noexcept { return operating_mode_; }
    std::optional<double> getFPS() const noexcept { return fps_; }
    std::optional<double> getDistance() const noexcept { return distance_; }
    void setDistance(std::optional<double> distance_m) { distance_ = distance_m; }
    /// Capture mode of the "cube" item's cube; Preview when there is none.
    CaptureMode::CaptureMode get_Mode() const;
    /// The capture mode stored with the measurement (set when read from a file, carried by copies).
    CaptureMode::CaptureMode get_Mode_orig() const noexcept { return mode_orig_; }
    std::optional<time_point> get_radiometric_calibration_date() const noexcept { return radiometric_date_; }
    std::optional<time_point> get_dark_calibration_date() const noexcept { return dark_date_; }
    std::optional<time_point> get_reflectance_calibration_date() const noexcept { return reflectance_date_; }

    // Calibration and product.
    std::shared_ptr<const AssemblyData> getAssemblyData() const { return assembly_data_; }
    std::shared_ptr<const ProductData> getProductData() const { return product_data_; }
    void setProductData(std::shared_ptr<const ProductData> product) { product_data_ = std::move(product); }
    time_point getFactoryCalibrationDate() const noexcept { return factory_calibration_date_; }
    void setFactoryCalibrationDate(time_point date) { factory_calibration_date_ = date; }
    const std::string& getUniqueFactoryFilename() const noexcept { return unique_factory_filename_; }
    void setUniqueFactoryFilename(std::string name) { unique_factory_filename_ = std::move(name); }
    std::shared_ptr<const calibfile::CalibFile> getCalibFile() const { return calib_file_; }
    void setCalibFile(std::shared_ptr<const calibfile::CalibFile> calib) { calib_file_ = std::move(calib); }
    /// Nothing when a calibration is carried; otherwise loads the factory file named getUniqueFactoryFilename(),
    /// found by find_calib_file_path from the containing folder.
    /// Throws exception_file_not_found "Factory context could not be located. Missing \"Calibration\"
    /// directory?" when it is not found.
    void read_calib_file();

private:
    Measurement() = default;
    void copy_metadata_to(Measurement& target) const;
    friend struct MeasurementFileAccess;

    data_map_t data_;
    std::string path_;
    std::string name_;
    double integration_time_ms_ = 0.0;
    std::shared_ptr<const AssemblyData> assembly_data_;
    std::shared_ptr<const ProductData> product_data_;
    time_point capture_time_{};
    time_point factory_calibration_date_{};
    std::string unique_factory_filename_;
    std::shared_ptr<const calibfile::CalibFile> calib_file_;
    std::optional<time_point> radiometric_date_;
    std::optional<time_point> dark_date_;
    std::optional<time_point> reflectance_date_;
    std::string path_ff_;
    std::string comment_;
    std::string session_name_;
    std::uint32_t sequence_no_ = 0;
    std::uint32_t video_no_ = 0;
    std::uint64_t num_avg_ = 1;
    std::uint64_t frame_id_ = 0;
    capabilities_t capabilities_;
    bool flag_ = false;
    OperatingMode::OperatingMode operating_mode_ = OperatingMode::Software;
    std::optional<double> fps_;
    std::optional<double> distance_;
    CaptureMode::CaptureMode mode_orig_ = CaptureMode::Preview;
    std::shared_ptr<Measurement> dark_;
    std::shared_ptr<Measurement> white_;
    std::shared_ptr<Measurement> white_dark_;
    std::shared_ptr<Measurement> sprad_;
    std::shared_ptr<Measurement> dist_;
};

/// When CUDA is in use, frees the GPU copies of the measurement's typed buffers and of its cube's data.
HALVEX_EXPORT void clearCUDAMemory(const std::shared_ptr<Measurement>& measurement);

}  // namespace halvex::data
