#pragma once
// Worker: runs measurements through processing, export and views on background pools and hands the results back
// strictly in the order the measurements entered.

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <halvex/acquisition/fwd.hpp>
#include <halvex/common/export.hpp>
#include <halvex/data/fwd.hpp>
#include <halvex/processing/fwd.hpp>
#include <halvex/userplugin/output.hpp>

namespace halvex::processing {

/// Limits and policies of a worker; fixed at construction.
struct WorkerSettings {
    std::uint64_t input_queue_limit = 0;          ///< entries the input list holds; 0 refuses every ingestion
    std::uint64_t mandatory_queue_limit = 0;      ///< threads and slots of the mandatory pool, 1 to 1024
    std::uint64_t supplementary_queue_limit = 0;  ///< threads and slots of the supplementary pool, 1 to 1024
    std::uint64_t output_queue_limit = 0;         ///< results in flight or waiting, at least 1
    bool can_skip_measurements = false;           ///< no free mandatory slot: the measurement skips that list
    bool can_skip_supplementary = false;          ///< no free supplementary slot: the item skips that list
    bool can_drop_results = false;                ///< a result finding the output full is dropped
};

/// Runs measurements from an acquisition context or the caller through processing, export and views; results
/// come back in the order the measurements entered. Thread-safe.
class HALVEX_EXPORT Worker {
public:
    enum workerResult : std::int32_t {
        ok = 0,
        processFailed = 1,
        storeFailed = 2,
        viewFailed = 3
    };

    /// One measurement travelling through the worker.
    struct workerItem {
        std::uint64_t id = 0;  ///< dispatch number from 0; results come back in ascending id
        std::shared_ptr<data::Measurement> measurement;
        std::vector<userplugin::output_t> views;
        workerResult result = ok;
    };

    /// A snapshot taken by `getState`.
    struct workerState {
        std::uint64_t queued_measurements = 0;
        std::uint64_t queued_session_files = 0;
        std::uint64_t queued_frames = 0;
        std::uint64_t threads_busy = 0;
        std::uint64_t results_waiting = 0;
        bool has_acquisition_context = false;
        bool is_processing = false;
    };

    /// Starts the pools and the coordinator, not yet processing. Throws exception_invalid_argument for a null
    /// settings pointer or limits out of range (see `WorkerSettings`).
    explicit Worker(std::shared_ptr<const WorkerSettings> settings);
    /// Stops and joins everything; whatever is in flight is dropped.
    ~Worker();
    Worker(const Worker&) = delete;
    Worker& operator=(const Worker&) = delete;

    void startProcessing();
    void stopProcessing();
    bool isProcessing() const;
    bool isProcessingMandatory() const;
    bool hasAcquisitionContext() const;

    /// Each setter drops everything in flight, replaces its component, rebuilds the task lists and restores the
    /// processing flag.
    void setAcquisitionContext(std::shared_ptr<acquisition::GenericAcquisitionContext> context);
    void setProcessingContext(std::shared_ptr<ProcessingContext> context);
    void setExporter(std::shared_ptr<SingleExporter> exporter);
    void setViewer(std::shared_ptr<Viewer> viewer);

    /// False when the input list is full. Throws exception_invalid_argument for an empty pointer.
    bool ingestMeasurement(std::shared_ptr<data::Measurement> measurement);
    /// Queues the stored frames `selection` picks ("all", "1-2", ...) as one entry; false when the input list is
    /// full. A file without stored frames or an empty selection queues nothing and gives true. Throws
    /// exception_invalid_argument for an empty pointer, an index beyond the stored frames and what parsing the
    /// selection throws; the input list is unchanged then.
    bool ingestSessionFile(std::shared_ptr<data::SessionFile> session_file, std::string selection);
    /// Frames of the first input entry already dispatched, as a share of its selection; -1 when the first entry
    /// is no session file or the list is empty.
    double getSessionProgress() const;

    /// The next result in id order, waiting until `deadline` at most. Throws exception_invalid_argument "No
    /// measurement ready - timeout hit" or "No measurement ready - worker halting.".
    std::shared_ptr<workerItem> getNextResult(std::chrono::system_clock::time_point deadline);
    bool hasNextResult() const;
    std::uint64_t getOutQueueUsed() const;
    std::uint64_t getOutQueueSize() const;
    std::shared_ptr<const WorkerSettings> getSettings() const;
    std::shared_ptr<workerState> getState() const;
    /// Everything queued, running and waiting is discarded; the processing flag ends as it was.
    void dropAllQueued();

    class pimpl;

private:
    friend class WorkerSeam;
    std::unique_ptr<pimpl> impl_;
};

}  // namespace halvex::processing
