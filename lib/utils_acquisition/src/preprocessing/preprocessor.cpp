/*
 * Turns the children of an XML node into frame operations and runs them on the global thread pool
 * in three phases: creating virtual frames, copying, deleting. The constructor sorts operations by
 * phase and splits each phase into jobs, which apply() later uses without changing them.
 * Operations of one job run one after another, while different jobs may overlap, so operations
 * that depend on each other must share a job. The operations work on the caller's data map, and
 * creation and deletion change it under one common mutex.
 */
#include <halvex/computation/preprocessing/preprocessor.hpp>

#include <chrono>
#include <numeric>

#include <halvex/common/exceptions.hpp>
#include <halvex/common/literals.hpp>
#include <halvex/common/log.hpp>
#include <halvex/common/property_readers.hpp>
#include <halvex/common/thread_pool.hpp>
#include <halvex/common/translation.hpp>
#include <halvex/computation/preprocessing/copy_frame.hpp>
#include <halvex/computation/preprocessing/create_virtual_frame.hpp>
#include <halvex/computation/preprocessing/delete_frame.hpp>
#include <halvex/data/types/profile_data.hpp>

namespace halvex::computation::preprocessing {
// One mutex serves all Preprocessor objects. CreateVirtualFrame and DeleteFrame hold it while they
// change the map, because jobs of the same phase may insert or erase concurrently.
std::mutex s_preprocessorDatamapLock;

namespace {
using common::pugixml::evaluate_attribute;

// Absent attributes fall back to an empty id, a size of 0 x 0 and zeroed memory; nothing here
// rejects such values.
template <typename T>
std::shared_ptr<IPreprocOperation> virtual_frame(const pugi::xml_node& node)
{
    auto operation = std::make_shared<CreateVirtualFrame<T>>();
    operation->id = evaluate_attribute<std::string>(node.attribute("id"), "");
    operation->width = evaluate_attribute<unsigned long long>(node.attribute("width"), 0ULL);
    operation->height = evaluate_attribute<unsigned long long>(node.attribute("height"), 0ULL);
    operation->initialize = evaluate_attribute<bool>(node.attribute("initialize"), true);
    return operation;
}

// Maps the datatype text to the pixel type of the template. These three types must match the
// explicit instantiations of CreateVirtualFrame, and any other text throws, which aborts the
// construction of the Preprocessor.
std::shared_ptr<IPreprocOperation> make_virtual_frame(const pugi::xml_node& node)
{
    const auto datatype = evaluate_attribute<std::string>(node.attribute("datatype"));
    if (datatype == "uint8") {
        return virtual_frame<unsigned char>(node);
    }
    if (datatype == "uint16") {
        return virtual_frame<unsigned short>(node);
    }
    if (datatype == "float32") {
        return virtual_frame<float>(node);
    }
    throw common::exception_xml_error("Unknown virtual_frame datatype '" + datatype + "'", 1);
}

/// Groups the copies of a phase into jobs: copies that write the same frame, or read a frame another copy writes,
/// share a job and keep their document order; the jobs run in parallel.
std::vector<std::vector<std::shared_ptr<IPreprocOperation>>> copy_jobs(const Preprocessor::operation_list& copies)
{
    // Disjoint sets over the copy indices: each copy starts as its own root, and copies that end
    // up with the same root form one job.
    std::vector<std::size_t> parent(copies.size());
    std::iota(parent.begin(), parent.end(), std::size_t{0});
    const auto root = [&parent](std::size_t i) {
        while (parent[i] != i) {
            // Shortens the path while walking it, so later lookups take fewer steps.
            i = parent[i] = parent[parent[i]];
        }
        return i;
    };
    // The cast to a reference throws std::bad_cast for an operation of another type, so the list
    // may hold nothing but CopyFrame objects.
    const auto& frame_copy = [&copies](std::size_t i) -> const CopyFrame& {
        return dynamic_cast<const CopyFrame&>(*copies[i]);
    };
    for (std::size_t a = 0; a < copies.size(); ++a) {
        for (std::size_t b = a + 1; b < copies.size(); ++b) {
            const CopyFrame& first = frame_copy(a);
            const CopyFrame& second = frame_copy(b);
            // Two copies that merely read the same source do not conflict and stay apart. With A
            // to B, B to C and D to E, the second reads what the first writes, which gives the
            // jobs {0, 1} and {2}.
            if (first.destination_id() == second.destination_id() || first.source_id() == second.destination_id() ||
                second.source_id() == first.destination_id()) {
                parent[root(b)] = root(a);
            }
        }
    }
    std::vector<std::vector<std::shared_ptr<IPreprocOperation>>> jobs;
    // The value copies.size() marks a root without a job; real job indices stay below it, as there
    // are at most as many jobs as copies.
    std::vector<std::size_t> job_of(copies.size(), copies.size());
    for (std::size_t i = 0; i < copies.size(); ++i) {
        std::size_t& job = job_of[root(i)];
        if (job == copies.size()) {
            job = jobs.size();
            jobs.emplace_back();
        }
        // Going through the copies by rising index is what keeps the document order inside each
        // job.
        jobs[job].push_back(copies[i]);
    }
    return jobs;
}
}  // namespace

// The order of different kinds in the document has no effect: a delete_frame written before a
// copy_frame still lands in the later phase.
Preprocessor::Preprocessor(const pugi::xml_node& node)
    : phase_of_{{"virtual_frame", virtual_frames}, {"copy_frame", frame_copies}, {"delete_frame", frame_deletions}}
{
    log_debug("Initializing preprocessor...");
    operations_ = {{virtual_frames, {}}, {frame_copies, {}}, {frame_deletions, {}}};
    for (const pugi::xml_node& child : node.children()) {
        const auto phase = phase_of_.find(child.name());
        // An unknown element is skipped with a warning, while an unknown datatype of a
        // virtual_frame throws.
        if (phase == phase_of_.end()) {
            log_warning(translate("Unknown operation specified in init file preprocessing directive!"), "vurex_libs");
            continue;
        }
        switch (phase->second) {
        case virtual_frames: operations_[virtual_frames].push_back(make_virtual_frame(child)); break;
        case frame_copies: operations_[frame_copies].push_back(std::make_shared<CopyFrame>(child)); break;
        case frame_deletions: operations_[frame_deletions].push_back(std::make_shared<DeleteFrame>(child)); break;
        }
    }
    for (const auto& [phase, operations] : operations_) {
        // Creates the entry even for a phase without operations, because apply() reads it with
        // at(), which throws for a missing key.
        jobs_[phase];
        if (phase == frame_copies) {
            jobs_[phase] = copy_jobs(operations);
            continue;
        }
        for (const auto& operation : operations) {
            // Creations and deletions get one job each, so they have no order among themselves.
            jobs_[phase].push_back({operation});
        }
    }
    log_debug(toString());
}

void Preprocessor::apply(data_map& data) const
{
    const auto start = std::chrono::system_clock::now();
    for (const auto phase : {virtual_frames, frame_copies, frame_deletions}) {
        // Works on a local copy, so this const method leaves the prepared lists as they are; the
        // operations themselves are shared, not duplicated.
        auto jobs = jobs_.at(phase);
        common::runOnThreadPool(
            jobs,
            [&data](const job& operations) {
                for (const auto& operation : operations) {
                    operation->apply(data);
                }
            },
            common::HalvexThreadPool::globalInstance(), true);
    }
    const auto end = std::chrono::system_clock::now();
    const auto profiling = data.find(common::literals::profiling_data_key);
    // Profiling is optional: without a record in the map the work is done all the same and the
    // times are dropped.
    if (profiling == data.end() || profiling->second.empty()) {
        return;
    }
    if (const auto* record = dynamic_cast<const data::ProfileData*>(profiling->second.front().get())) {
        // The record serialises its own steps; the map only holds it as constant.
        auto& steps = const_cast<data::ProfileData&>(*record);
        // Both points are added after the work, but carry the times taken before and after it.
        steps.addProcessingStep("enter_Preprocessing", start);
        steps.addProcessingStep("leave_Preprocessing", end);
    }
}

// Lists the operations grouped by phase, so the text can differ from the order in the document.
std::string Preprocessor::toString() const
{
    std::string text = "Preprocessing Steps:\n";
    for (const auto& [phase, operations] : operations_) {
        for (const auto& operation : operations) {
            text += operation->toString() + "\n";
        }
    }
    return text;
}
}  // namespace halvex::computation::preprocessing
