/*
 * Starts at zero (1970), so the first check finds a report overdue.
 */
#include "remote/periodic_report.h"

namespace tavrel {

std::atomic<std::int64_t> lastPeriodicReportTicks{0};

} // namespace tavrel
