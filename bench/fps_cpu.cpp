/*
 * Sorts the CPU time of the process's threads into groups. SampleThreads takes a snapshot of
 * running totals, and CpuUsed subtracts an earlier snapshot from a later one, pairing the threads
 * by id. The ids that pick out the main, drawing and calculation groups come from the caller,
 * through Tid and FindTid.
 */
#include "fps_cpu.h"

#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include "procfs.h"

namespace fps {

long Tid() { return long(syscall(SYS_gettid)); }

long FindTid(const char* name) {
    const std::vector<long> tids = procfs::TasksNamed(name);
    return tids.empty() ? -1 : tids.front();
}

long MinorFaults() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_minflt;
}

ThreadCpuTimes SampleThreads(long main_tid) {
    ThreadCpuTimes sample;
    for (const procfs::Task& task : procfs::Tasks()) {
        sample.threads.emplace_back(task.tid, task.name);
        // The two vectors grow together, so cpu[i] belongs to threads[i]; a time that cannot be
        // read goes in as 0 to keep them aligned.
        sample.cpu.push_back(procfs::CpuSeconds(task.tid).value_or(0.0));
    }
    sample.main_run = procfs::RunSeconds(main_tid).value_or(0.0);
    return sample;
}

CpuSample CpuUsed(const ThreadCpuTimes& from, const ThreadCpuTimes& to, long main_tid, long draw_tid, long calc_tid) {
    CpuSample used;
    used.main_run = to.main_run - from.main_run;
    for (size_t i = 0; i < to.threads.size(); ++i) {
        const auto& [tid, name] = to.threads[i];
        double before = 0;
        for (size_t j = 0; j < from.threads.size(); ++j)
            if (from.threads[j].first == tid) before = from.cpu[j];
        const double cpu = to.cpu[i] - before;
        // The -1 that FindTid gives for a missing thread matches no id here.
        if (tid == main_tid)
            used.main += cpu;
        else if (tid == draw_tid)
            used.draw += cpu;
        else if (tid == calc_tid)
            used.calc += cpu;
        else if (name.rfind("llvmpipe", 0) == 0)
            used.driver += cpu;
        else
            used.other += cpu;
    }
    return used;
}

}  // namespace fps
