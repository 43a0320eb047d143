#pragma once
// Forward declarations of the processing context, the exporters and the viewer, for headers that only name them.

namespace halvex::processing {
class ProcessingContext;
class ProcessingArguments;
class SingleExporter;
class CubeExporter;
class EnviExporter;
class TiffExporter;
class ViewExporter;
class Viewer;
class ViewerSettings;
class MeasurementCache;
class MeasurementHolder;
class LazyLoadMeasurement;
class Worker;  // defined by the worker library, which runs measurements through these
}  // namespace halvex::processing
