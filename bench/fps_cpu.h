// The CPU that this process's threads use, by group: the main thread, the
// view's drawing and calculation threads, the GL driver's threads, the rest.
// Read from /proc/self/task/<tid>/stat (utime + stime) and, for the main
// thread, schedstat.
#pragma once

#include <string>
#include <utility>
#include <vector>

namespace fps {

long Tid();
// The id of this process's thread of that name, -1 if there is none.
long FindTid(const char* name);
// Minor page faults of the whole process so far.
long MinorFaults();

// CPU seconds per group of threads.
struct CpuSample {
    double main = 0, main_run = 0, draw = 0, calc = 0, driver = 0, other = 0;
    double Total() const { return main + draw + calc + driver + other; }
};

// Every thread's CPU seconds so far, by tid, with its name.
struct ThreadCpuTimes {
    std::vector<std::pair<long, std::string>> threads;
    std::vector<double> cpu;
    double main_run = 0;
};

ThreadCpuTimes SampleThreads(long main_tid);
// What each group used between two samples. A thread that started in
// between counts from zero; one that ended in between is not counted.
CpuSample CpuUsed(const ThreadCpuTimes& from, const ThreadCpuTimes& to, long main_tid, long draw_tid, long calc_tid);

}  // namespace fps
