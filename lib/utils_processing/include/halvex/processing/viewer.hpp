#pragma once
#include <memory>

#include <halvex/common/export.hpp>
#include <halvex/data/fwd.hpp>
#include <halvex/processing/viewer_settings.hpp>
#include <halvex/userplugin/output.hpp>

namespace halvex::processing {

/// Renders what a user plug-in shows for a processed measurement, for display. Without a plug-in, or when the
/// plug-in shows nothing, it falls back to the measurement's preview, then its pan image, then a built-in gray view
/// of the cube. Calls of one viewer run one after another; different viewers may run at once.
class HALVEX_EXPORT Viewer {
public:
    /// Loads the plug-in of `settings` when its text is not empty; throws what loading the plug-in throws.
    explicit Viewer(std::shared_ptr<const ViewerSettings> settings);
    ~Viewer();
    Viewer(const Viewer&) = delete;
    Viewer& operator=(const Viewer&) = delete;

    /// The outputs for `measurement`, evaluated on the plug-in thread pool while the caller waits. Adds the profile
    /// steps "Userplugin", "Pansharpening (post)" and "Viewer" to the measurement and changes nothing else in it.
    /// A measurement without cube, preview and pan gives an empty list and an error line. Failures of the
    /// evaluation (pan-sharpening, the plug-in) are thrown to the caller.
    userplugin::return_t apply(std::shared_ptr<data::Measurement> measurement) const;

    std::shared_ptr<const ViewerSettings> get_settings() const;

private:
    struct pimpl;
    std::unique_ptr<pimpl> impl_;
};

}  // namespace halvex::processing
