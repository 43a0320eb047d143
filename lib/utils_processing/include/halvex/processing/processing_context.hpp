#pragma once
// ProcessingContext: applies a capture mode to measurements with the references of its slots.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include <halvex/common/export.hpp>
#include <halvex/common/one_time_code.hpp>
#include <halvex/data/fwd.hpp>
#include <halvex/factory/fwd.hpp>
#include <halvex/processing/processing_arguments.hpp>

namespace halvex::processing {

/// One calibration, the processing arguments, five reference slots (dark, white, white's dark, spectral-radiance
/// calibration, distance calibration), a preview switch and a fingerprint counting slot changes. Thread-safe: the
/// arguments are guarded, the slots guard their explicit references, and the preparation of references is
/// serialised on the context's own lock. Shared through std::shared_ptr; not copied.
class HALVEX_EXPORT ProcessingContext {
public:
    using mesu_ptr = std::shared_ptr<data::Measurement>;

    /// A context for `calibration`; sets a spectral-radiance reference found as "SpRad.qv3" beside the calibration
    /// when its "Internal" mode lists PROCESSING_CUBE_SPECTRALRADIANCE. Throws when the camera-line module cannot be
    /// made, std::out_of_range for a calibration without mode "Internal", and the reader's exception for a damaged
    /// "SpRad.qv3".
    explicit ProcessingContext(std::shared_ptr<factory::Calibration> calibration);
    /// A context for the calibration of the file's first stored frame, which also sets the references the file
    /// stores (dark, white, white's dark, spectral radiance, distance; each one its setter refuses stays unset).
    /// Holds the file open for its life and registers it under its path. Throws exception_invalid_state "The
    /// session file holds no measurement to take the calibration from." for an empty pointer or a file without
    /// stored frames, and what the calibration lookup and the setters throw.
    explicit ProcessingContext(std::shared_ptr<data::SessionFile> session_file);
    /// A context for the calibration `measurement` names: the one stored in the session file (".qv3s") or
    /// calibration container (".qv3c") that holds it, else the calibration file of that name beside it. Never
    /// loads a "SpRad.qv3". Throws exception_invalid_state "The measurement names no calibration." for an empty
    /// pointer or one without a unique factory file name, and what opening the container or the lookup throws.
    explicit ProcessingContext(mesu_ptr measurement);
    ~ProcessingContext();
    ProcessingContext(const ProcessingContext&) = delete;
    ProcessingContext& operator=(const ProcessingContext&) = delete;

    void set_arguments(const ProcessingArguments& arguments);
    /// A copy: later changes of the context do not reach it.
    std::shared_ptr<ProcessingArguments> get_arguments() const;

    /// False, with nothing changed, when the calibration's "Internal" mode lacks the slot's capability; otherwise
    /// the fingerprint moves and the slot prepares and stores a copy (false when the module refuses it). Throws
    /// std::out_of_range for a calibration without mode "Internal", and the module's exceptions.
    bool set_white(mesu_ptr measurement);
    bool set_whiteDark(mesu_ptr measurement);
    bool set_dark(mesu_ptr measurement);
    bool set_sprad(mesu_ptr measurement);
    bool set_distance_calib(mesu_ptr measurement);
    /// As above; when the answer is false, `why` tells the reason (the capability the calibration lacks, or that
    /// the module refused the measurement for the slot), otherwise it is left as it was.
    bool set_white(mesu_ptr measurement, std::string& why);
    bool set_whiteDark(mesu_ptr measurement, std::string& why);
    bool set_dark(mesu_ptr measurement, std::string& why);
    bool set_sprad(mesu_ptr measurement, std::string& why);
    bool set_distance_calib(mesu_ptr measurement, std::string& why);
    /// The reference serving `measurement`; for an empty one the explicit reference. Empty when there is none.
    mesu_ptr get_white(mesu_ptr measurement) const;
    mesu_ptr get_whiteDark(mesu_ptr measurement) const;
    mesu_ptr get_dark(mesu_ptr measurement) const;
    mesu_ptr get_sprad(mesu_ptr measurement) const;
    mesu_ptr get_distance_calib(mesu_ptr measurement) const;
    /// Moves the fingerprint, also for an empty slot, then drops the explicit reference.
    void clear_white();
    void clear_whiteDark();
    void clear_dark();
    void clear_sprad();
    void clear_distance_calib();
    /// Whether an explicit reference is set; references that measurements name do not count.
    bool has_white() const;
    bool has_whiteDark() const;
    bool has_dark() const;
    bool has_sprad() const;
    bool has_distance_calib() const;

    /// Processes `measurement` in place with the current arguments and references, on the global pool, and waits.
    /// False, with the reason logged, when it does not fit the calibration or cannot be processed; a failure inside
    /// is logged ("Unhandled exception during processing.") and answered false. Throws only the pool's refusal
    /// after shut-down.
    bool apply(mesu_ptr measurement) const;
    /// As above; when the answer is false, `why` tells the reason (the identity that differs, the capability or
    /// reference missing, the failure inside), otherwise it is left as it was.
    bool apply(mesu_ptr measurement, std::string& why) const;
    /// Attaches the references, calibration file and factory date (and, with allow_recalib, the calibration's id)
    /// without processing. Throws what the lookups throw.
    void apply_references(mesu_ptr measurement) const;
    /// Whether `apply` could process `measurement` with the current, or the given, arguments.
    bool is_capable(mesu_ptr measurement) const;
    bool is_capable(mesu_ptr measurement, ProcessingArguments arguments) const;

    /// Has the camera-line module compute a distance calibration for an object at `distance_mm` and makes it the
    /// explicit distance reference, which prepares the other explicit references again. False, with the slot
    /// unchanged, when the module cannot. The fingerprint moves in either case. Throws the module's exceptions.
    bool calc_distance_calib(double distance_mm);

    void set_preview(bool preview);
    bool get_preview() const;
    std::string get_calib_id() const;
    /// Increased by every set_X that passed its capability test and every clear_X.
    std::uint64_t get_ref_fingerprint() const;

    /// The session file registered in the process under exactly `path` (the text as given, compared case-sensitive),
    /// live or expired; nothing when the path was never registered. Thread-safe.
    static std::optional<std::weak_ptr<data::SessionFile>> get_session_file_instance(const std::filesystem::path& path);
    /// Whether the service override is on.
    static bool is_unlocked();
    /// The service override: code 0 changes nothing; another code switches it on when it is the one-time code of
    /// the seed named by "processing_force_seed_file", off otherwise (also after 5 refusals in a row, for a
    /// lock-out that doubles up to an hour). Returns whether it is on. Thread-safe.
    static bool unlock_force(std::uint32_t code);
    /// The same with the clock of the code check; the first call of the process fixes the lock-out's clock.
    static bool unlock_force(std::uint32_t code, const common::seconds_clock& clock);

    struct pimpl;

private:
    std::unique_ptr<pimpl> impl_;
};

}  // namespace halvex::processing
