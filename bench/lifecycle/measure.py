"""CPU samples of the program's threads and of the allowed CPUs, and its
memory, apart from what the probe's own mapping adds."""
import os
import re
import time

from harness.procfs import CLK_TCK, cores_busy_ticks, schedstat_ns, stat_ticks, status_kib, thread_names


def cpu_sample(pid):
    """Per thread (ticks, ns), the whole process's ticks, the allowed CPUs'
    busy ticks, and the time."""
    threads = {}
    for tid, name in thread_names(pid).items():
        ticks = stat_ticks(f"/proc/{pid}/task/{tid}/stat")
        if ticks is not None:
            threads[tid] = (name, ticks, schedstat_ns(pid, tid))
    return {"when": time.monotonic_ns(), "threads": threads, "process": stat_ticks(f"/proc/{pid}/stat"),
            "cores": cores_busy_ticks(os.sched_getaffinity(0))}


def cpu_percent(a, b, tid=None):
    """% of one core between two samples: (from ticks, from schedstat)."""
    wall = (b["when"] - a["when"]) / 1e9
    if tid is None:
        return 100.0 * (b["process"] - a["process"]) / CLK_TCK / wall, None
    if tid not in a["threads"] or tid not in b["threads"]:
        return None, None
    _, ticks_a, ns_a = a["threads"][tid]
    _, ticks_b, ns_b = b["threads"][tid]
    by_ticks = 100.0 * (ticks_b - ticks_a) / CLK_TCK / wall
    by_ns = 100.0 * (ns_b - ns_a) / 1e9 / wall if ns_a is not None and ns_b is not None else None
    return by_ticks, by_ns


def memory(pid, probe_path):
    """VmRSS and VmHWM in KiB, and what the probe's own mapping adds to RSS."""
    result = status_kib(pid, ("VmRSS", "VmHWM", "RssAnon", "RssFile", "RssShmem"))
    probe_kib, inside = 0, False
    try:
        with open(f"/proc/{pid}/smaps") as f:
            for line in f:
                if re.match(r"^[0-9a-f]+-[0-9a-f]+ ", line):
                    inside = line.rstrip().endswith(probe_path)
                elif inside and line.startswith("Rss:"):
                    probe_kib += int(line.split()[1])
    except OSError:
        pass
    result["probe"] = probe_kib
    return result
