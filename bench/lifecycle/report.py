"""The lines lifecycle_bench prints: one per run, and the summary with the
goals."""
import statistics

GOAL_START_MS = 250.0
GOAL_CLOSE_SLACK_MS = 50.0
GOAL_MAIN_CPU = 2.0


def fmt(value, unit, digits=1):
    return "n/a" if value is None else f"{value:.{digits}f}{unit}"


def run_line(i, r):
    cpu_main, cpu_main_ns = r["main_cpu"]
    parts = [
        f"run {i + 1:2d}:",
        f"first frame {fmt(r['start_ms'], ' ms')} (CPU {fmt(r.get('start_cpu_ms'), ' ms', 0)},",
        f"map {fmt(r.get('viewable_ms'), ' ms')} by {r.get('viewable_how', '?')},"
        f" first swap {fmt(r.get('first_swap_ms'), ' ms')}, {r['swaps_before_map']} before the map)",
        f"close {fmt(r['close_ms'], ' ms')}",
        f"(delivered {fmt(r.get('delivery_ms'), '')}, relayed {fmt(r.get('relay_ms'), '')},"
        f" last frame {fmt(r.get('last_frame_ms'), '')}, teardown {fmt(r.get('teardown_ms'), '')},"
        f" kernel {fmt(r.get('kernel_ms'), '')})",
        f"frame {fmt(r['frame_ms'], ' ms', 2)}",
        f"main {fmt(cpu_main, '%', 2)}/{fmt(cpu_main_ns, '%', 2)}",
        f"draw {fmt(r['draw_cpu'][0], '%')}",
        f"proc {fmt(r['proc_cpu'], '%')}",
        f"RSS {r['mem']['VmRSS'] / 1024:.1f} MiB",
        f"cores busy {fmt(r.get('cores_busy'), '%', 0)}",
    ]
    return " ".join(parts)


def summary(label, values, unit, goal=None, digits=1, worst=max):
    values = [v for v in values if v is not None]
    if not values:
        return f"{label}: n/a"
    text = f"{label}: median {statistics.median(values):.{digits}f} {unit}, worst {worst(values):.{digits}f} {unit}"
    if goal is not None:
        met = worst(values) <= goal[0] if worst is max else True
        text += f" (goal <= {goal[1]}{'' if met else '; MISSED'})"
    return text


def print_summary(results, failures, cpus, args):
    frame = statistics.median([r["frame_ms"] for r in results if r["frame_ms"] is not None] or [0.0])
    close_goal = frame + GOAL_CLOSE_SLACK_MS
    main_ticks = [r["main_cpu"][0] for r in results]
    main_ns = [r["main_cpu"][1] for r in results]
    print()
    print(f"summary over {len(results)} runs ({failures} failed), {cpus} CPUs:")
    print(summary("start to first frame", [r["start_ms"] for r in results], "ms",
                  (GOAL_START_MS, f"{GOAL_START_MS:.0f} ms")))
    print("  " + summary("CPU used by then (all threads)", [r.get("start_cpu_ms") for r in results], "ms", digits=0))
    print("  " + summary("start to the first glXMakeCurrent", [r.get("make_current_ms") for r in results], "ms"))
    print("  " + summary("start to GL window viewable", [r.get("viewable_ms") for r in results], "ms"))
    print("  " + summary("start to first swap (any)", [r.get("first_swap_ms") for r in results], "ms"))
    print(summary("frame time (median swap interval)", [r["frame_ms"] for r in results], "ms", digits=2))
    print("  " + summary("frames per second", [r["fps"] for r in results], "fps", worst=min))
    print(summary("close to exit", [r["close_ms"] for r in results], "ms",
                  (close_goal, f"one frame + {GOAL_CLOSE_SLACK_MS:.0f} ms = {close_goal:.1f} ms")))
    print("  " + summary("close request to WM_DELETE_WINDOW read", [r.get("delivery_ms") for r in results], "ms"))
    print("  " + summary("WM_DELETE_WINDOW read to exit", [r.get("after_delete_ms") for r in results], "ms"))
    print("    " + summary("relayed until the render thread is joined", [r.get("relay_ms") for r in results],
                            "ms"))
    print("    " + summary("the frame in flight, until that join returns", [r.get("last_frame_ms") for r in results],
                            "ms"))
    print("    " + summary("then to the destructors done", [r.get("teardown_ms") for r in results], "ms"))
    print("    " + summary("then to the exit seen (kernel)", [r.get("kernel_ms") for r in results], "ms"))
    print(summary("main thread CPU (stat ticks)", main_ticks, "%", (GOAL_MAIN_CPU, f"{GOAL_MAIN_CPU:.0f} %"),
                  digits=2))
    print("  " + summary("main thread CPU (schedstat)", main_ns, "%", digits=2))
    print("  " + summary("drawThread CPU", [r["draw_cpu"][0] for r in results], "%"))
    print("  " + summary("whole process CPU", [r["proc_cpu"] for r in results], "%"))
    print("  " + summary(f"allowed CPUs busy, all processes (of {cpus})", [r.get("cores_busy") for r in results],
                         "%"))
    print(summary("VmRSS after ~%g s" % args.rss_at, [r["mem"]["VmRSS"] / 1024 for r in results], "MiB"))
    print(summary("VmHWM after ~%g s" % args.rss_at, [r["mem"]["VmHWM"] / 1024 for r in results], "MiB"))
    for key, label in (("RssAnon", "anonymous"), ("RssFile", "file-backed"), ("RssShmem", "shared memory")):
        print("  " + summary(f"VmRSS {label}", [r["mem"].get(key, 0) / 1024 for r in results], "MiB"))
    print("  " + summary("of which the probe's mapping", [r["mem"]["probe"] for r in results], "KiB", digits=0))
    if args.threads:
        print("threads' CPU, % of one core (median over runs):")
        groups = sorted({g for r in results for g in r["threads"]})
        for g in groups:
            print(f"  {g:18s} {statistics.median([r['threads'].get(g, 0.0) for r in results]):6.2f}")
