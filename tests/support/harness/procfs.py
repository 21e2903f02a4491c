"""A process as /proc shows it: its threads' names and CPU time, the
machine's busy CPUs, the memory figures of /proc/PID/status. Shared by the
benchmarks and the tests; a process or thread that has gone reads as None
(or as empty)."""
import os
import re

CLK_TCK = os.sysconf("SC_CLK_TCK")


def stat_ticks(path):
    """utime + stime of /proc/.../stat, in clock ticks; None if it is gone."""
    try:
        with open(path) as f:
            text = f.read()
    except OSError:
        return None
    fields = text[text.rindex(")") + 2 :].split()
    return int(fields[11]) + int(fields[12])  # fields 14 and 15 of stat(5)


def schedstat_ns(pid, tid):
    try:
        with open(f"/proc/{pid}/task/{tid}/schedstat") as f:
            return int(f.read().split()[0])
    except (OSError, ValueError, IndexError):
        return None


def thread_names(pid):
    names = {}
    try:
        tids = os.listdir(f"/proc/{pid}/task")
    except OSError:
        return names
    for tid in tids:
        try:
            with open(f"/proc/{pid}/task/{tid}/comm") as f:
                names[int(tid)] = f.read().strip()
        except OSError:
            pass
    return names


def cores_busy_ticks(cores):
    """Busy and total ticks, summed over the given CPUs, from /proc/stat."""
    busy = total = 0
    with open("/proc/stat") as f:
        for line in f:
            m = re.match(r"^cpu(\d+) (.*)", line)
            if m and int(m[1]) in cores:
                v = [int(x) for x in m[2].split()]
                idle = v[3] + v[4]  # idle, iowait
                total += sum(v[:8])
                busy += sum(v[:8]) - idle
    return busy, total


def status_kib(pid, keys):
    """The given fields of /proc/PID/status (VmRSS, VmHWM, ...) in KiB."""
    result = {}
    with open(f"/proc/{pid}/status") as f:
        for line in f:
            key, _, value = line.partition(":")
            if key in keys:
                result[key] = int(value.split()[0])
    return result
