// The lines fps_bench prints for each round.
#pragma once

#include "fps_reference.h"
#include "fps_view.h"

namespace fps {

inline double Percent(double cpu, double elapsed) { return 100.0 * cpu / elapsed; }

// One round's view figures; false (with a message) if the run failed or its
// frames do not add up.
bool ReportView(int round, const ViewResult& view);
// One round's figures of the reference, as shipped or with the tuned
// allocator; false (with a message) if the run failed.
bool ReportReference(int round, bool tuned, const ReferenceResult& reference);

}  // namespace fps
