// This process as /proc shows it: its threads by id and name, a thread's
// state and CPU time, the resident memory. Shared by the tests and the
// benchmarks. A thread that has gone reads as empty (a name of "", nullopt).
#pragma once

#include <dirent.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

namespace procfs {

inline std::string TaskDir(long tid) { return "/proc/self/task/" + std::to_string(tid); }

// The thread's name (comm), "" once it has gone.
inline std::string TaskName(long tid) {
    std::ifstream in(TaskDir(tid) + "/comm");
    std::string name;
    std::getline(in, name);
    return name;
}

struct Task {
    long tid;
    std::string name;
};

// The threads of this process, with their names.
inline std::vector<Task> Tasks() {
    std::vector<Task> tasks;
    DIR* dir = opendir("/proc/self/task");
    if (dir == nullptr) return tasks;
    while (dirent* entry = readdir(dir)) {
        if (entry->d_name[0] == '.') continue;
        const long tid = std::atol(entry->d_name);
        tasks.push_back({tid, TaskName(tid)});
    }
    closedir(dir);
    return tasks;
}

// The ids of this process's threads named `name`.
inline std::vector<long> TasksNamed(const std::string& name) {
    std::vector<long> tids;
    for (const Task& task : Tasks())
        if (task.name == name) tids.push_back(task.tid);
    return tids;
}

// From the thread's stat line: its scheduler state ('R', 'S', ...) and its
// user and system CPU time in clock ticks.
struct TaskStat {
    char state = '?';
    unsigned long long utime = 0;
    unsigned long long stime = 0;
    unsigned long long Ticks() const { return utime + stime; }
};

inline std::optional<TaskStat> ReadStat(long tid) {
    std::ifstream in(TaskDir(tid) + "/stat");
    std::string line;
    if (!std::getline(in, line)) return std::nullopt;
    // The name, in parentheses, may hold spaces: fields count from after it.
    const size_t close = line.rfind(')');
    if (close == std::string::npos || close + 2 >= line.size()) return std::nullopt;
    std::istringstream fields(line.substr(close + 2));
    std::string field;
    TaskStat stat;
    // Field 3 (state) is the first here; utime and stime are fields 14 and 15.
    for (int index = 3; index <= 15 && fields >> field; ++index) {
        if (index == 3) stat.state = field[0];
        if (index == 14) stat.utime = std::stoull(field);
        if (index == 15) stat.stime = std::stoull(field);
    }
    return stat;
}

// utime + stime of one thread, in seconds.
inline std::optional<double> CpuSeconds(long tid) {
    const auto stat = ReadStat(tid);
    if (!stat) return std::nullopt;
    return double(stat->Ticks()) / double(sysconf(_SC_CLK_TCK));
}

// The time one thread has run on a CPU (schedstat, in nanoseconds), in seconds.
inline std::optional<double> RunSeconds(long tid) {
    std::ifstream in(TaskDir(tid) + "/schedstat");
    unsigned long long ns = 0;
    if (!(in >> ns)) return std::nullopt;
    return double(ns) / 1e9;
}

// VmRSS of the process in KiB, -1 if it cannot be read.
inline long ResidentKiB() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("VmRSS:", 0) == 0) return std::stol(line.substr(6));
    return -1;
}

}  // namespace procfs
