#pragma once
// SessionFile: a recorded session (.qv3s) or calibration container (.qv3c): frame slots, references, the meta
// record, an identifier, a thumbnail and the stored calibration, in one chunked file.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include <opencv2/core/mat.hpp>

#include <halvex/common/export.hpp>
#include <halvex/data/dictionaries.hpp>
#include <halvex/data/fwd.hpp>

namespace halvex::data {

/// The meta record of a session file.
struct SessionFileHeader {
    OperatingMode::OperatingMode operating_mode = OperatingMode::Software;
    std::optional<double> fps;  ///< frames per second; absent when unknown

    bool operator==(const SessionFileHeader&) const = default;
};

/// An open session file. Thread-safe: reads of one file are serialised under its lock; measurements written are
/// encoded and stored by two background threads of the file ("SessionEncoder", "SessionWriter") in sequence-number
/// order. Chunks are written to disk without the lock, one at a time: readers and producers never wait for a
/// frame being written (a reader sees it once it is complete); other writes and `flush` wait for it.
class HALVEX_EXPORT SessionFile {
public:
    /// How the file is opened.
    enum class IOmode : std::uint8_t {
        read = 0,    ///< an existing file, read only
        create = 2,  ///< a new file (an existing one is replaced), written and readable
    };
    /// The lists of a file.
    enum class ReadType : std::uint8_t {
        all_frames = 0,     ///< every frame slot, dropped frames included
        stored_frames = 1,  ///< the stored frames only
        references = 2,     ///< the stored reference measurements
    };
    /// The kind of a reference measurement.
    enum class RefType : std::uint8_t {
        dark = 0,
        white = 1,
        white_dark = 2,
        spectral_radiance = 3,
        distance = 4,
        any = 99,
    };
    /// The write queue's policy at construction; `set_queue_performance` changes it.
    struct session_file_settings_t {
        bool block_when_full = true;  ///< at the hard limit the writer waits (true) or the measurement is dropped
        std::uint64_t soft_limit = 16;
        std::uint64_t hard_limit = 32;
        std::chrono::milliseconds max_wait{1000};
    };

    /// "qv3s": the extension of a recorded session, without dot.
    static const std::string extension_recording;
    /// "qv3c": the extension of a calibration container, without dot.
    static const std::string extension_calibration;

    /// Opens (read) or creates (create) the file. Reading checks the positions header, the index and the meta
    /// record before it returns; a damaged meta, dropped, frame or reference element, or one that does not match
    /// its index entry, is left out with a warning naming it, the rest stays readable. Throws
    /// exception_file_not_found "SessionFile file does not exists.", exception_corrupted_data "Session File format
    /// unkown." (also for a file that is no regular file), exception_filesystem when the file cannot be opened or
    /// created, and exception_invalid_argument for another mode or zero queue limits.
    SessionFile(const std::filesystem::path& path, IOmode mode, session_file_settings_t settings);
    /// The same with the default settings.
    SessionFile(const std::filesystem::path& path, IOmode mode);
    /// When created: stores what is still queued, then the thumbnail, the dictionary and the index, and closes.
    /// Failures are logged, never thrown.
    ~SessionFile();
    SessionFile(const SessionFile&) = delete;
    SessionFile& operator=(const SessionFile&) = delete;

    /// Number of entries of a list. Throws exception_invalid_argument "Unkown read type".
    std::uint64_t frames(ReadType type) const;
    /// A new measurement decoded from entry `index` of a list; for references, `ref_type` other than `any` counts
    /// only the references of that type. Empty when the index is past the list (logged), the slot is a dropped
    /// frame, or no such reference exists. Frames carry the stored calibration and one item per stored reference.
    /// Throws exception_invalid_argument "Unkown read type", exception_corrupted_data for a damaged entry and the
    /// measurement's exception for bytes that do not decode.
    std::shared_ptr<Measurement> read(std::uint64_t index, ReadType type, RefType ref_type = RefType::any) const;
    /// `read(index, references, ref_type)` together with the type of the reference read.
    std::pair<std::shared_ptr<Measurement>, RefType> read_ref(std::uint64_t index, RefType ref_type) const;
    /// The stored calibration, read once and kept. Throws exception_invalid_argument "Haven't saved calibration
    /// file." when there is none or it is empty, and exception_corrupted_data, each time, when it is damaged.
    std::shared_ptr<const calibfile::CalibFile> read_calib_file() const;
    bool has_calib_saved() const;
    /// The file's random identifier; empty, after an error record, when it has none or it is damaged.
    std::string get_hash() const;
    /// The meta record (operating mode Software and no frame rate when the file has none). Valid while the object
    /// lives; not to be read while another thread writes a header.
    const SessionFileHeader& get_header() const;
    /// Reads the 256 x 256 x 3 thumbnail into the object's own buffer and returns an image over it (no copy; valid
    /// while the object lives, rewritten by the next call). Empty, after an error record, when the file has none.
    /// Throws exception_corrupted_data "Thumbnail unkown size" for a thumbnail of another size and "Unkown thumbnail
    /// type" for pixels of a type this reader does not know.
    cv::Mat get_thumbnail() const;
    /// Sets the thumbnail (centre square, scaled to 256 x 256, three 8-bit channels), stored at the next flush or
    /// at closing. Throws exception_invalid_argument for an empty image or one of 2 or more than 4 channels.
    void set_thumbnail(const cv::Mat& image);
    /// Stores the meta record (the last one stored counts). Throws exception_invalid_state when opened for reading.
    void write(const SessionFileHeader& header);
    /// Stores the measurement's calibration when none is stored yet, then queues the measurement for the writer.
    /// False (logged "SessionFile could not write frame.") when the queue refused it, the writer has failed or the
    /// file is opened for reading.
    bool write(std::shared_ptr<const Measurement> measurement);
    /// Stores a reference once per reference object and returns its index among all references; a reference
    /// object stored before returns its earlier index. Throws exception_invalid_state when opened for reading.
    std::uint64_t save_ref(std::shared_ptr<const Measurement> reference, RefType type);
    /// Sets the write queue's policy (see session_file_settings_t). Throws exception_invalid_argument "Can't set
    /// buffers sizes with zero or smaller" for a zero limit.
    void set_queue_performance(bool block_when_full, std::uint64_t soft_limit, std::uint64_t hard_limit,
                               std::chrono::milliseconds max_wait);
    /// Measurements waiting in the write queue.
    std::uint64_t get_queue_used() const;
    /// Measurements refused by the write queue or lost by the writer so far.
    std::uint64_t get_dropped() const;
    /// Waits until everything queued before the call is stored, then writes the index so the file can be read back
    /// as it stands. Throws the writer's failure, if any.
    void flush();
    /// The path the file was opened with.
    std::string get_path() const;

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace halvex::data
