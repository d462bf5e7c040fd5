// The environment report's walks over the performance data of the
// registry (environment_report.h): the machine's up time, and the running
// processes where no process snapshot can be taken. The layout of a block
// is in platform/registry/perf_data.h; every structure is read only after
// its offset and length have been checked against the block's size, and a
// block that does not hold together gives its error line instead of a read
// outside it.
//
// Thread safety: any thread.
#pragma once

#include <cstdint>

#include "diagnostics/environment_calls.h"
#include "diagnostics/log.h"

// Seconds since the machine started, from the System object of the
// performance data (counter 674); -1 when it cannot be told, with a line
// to `callback` (null: none) when the data cannot be read or does not hold
// together. `calls` null: PlatformEnvironmentCalls().
std::int64_t GetUpTimeSecs(ReportLogCallback callback, const EnvironmentCalls* calls = nullptr);

// The running processes from the Process object of the performance data:
// "[ENV] Running Process: <name>, ID: <id>" lines (at most 256), or the
// line of the step that failed, to `callback`.
void ReportProcessesFromPerformanceData(ReportLogCallback callback, const EnvironmentCalls& calls);
