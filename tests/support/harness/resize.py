"""The resizes the resize tests ask for, on X11 (tests/e2e) and on sway
(tests/wayland): the same bursts of sizes, each test asking for them in its
own way and checking the view after the last one.

bursts() is the table: (name, sizes, how), where sizes(round_) gives one
round's sizes, asked for with no pause, the last of them the size the
window must end at."""
import os
import random

SMALLEST = (200, 200)
BURST = 10  # random sizes in a burst, before the last

# The random streams the bursts draw their sizes from, one for each way a
# test asks for them, so that one way's sizes stay the same whatever
# another draws.
STREAMS = (19, 22)


def last_size(round_):
    """Where a burst ends: about the window's own 411 x 411, a little
    different each round."""
    return (380 + 7 * round_ % 90, 360 + 11 * round_ % 80)


def random_burst(count, stream, largest):
    """`count` sizes from SMALLEST to `largest`, drawn from the random
    stream `stream` (each round goes on where the last one stopped), then
    last_size()."""
    rng = random.Random(stream)
    return lambda round_: [(rng.randint(SMALLEST[0], largest[0]), rng.randint(SMALLEST[1], largest[1]))
                           for _ in range(count)] + [last_size(round_)]


def grow_and_shrink(round_):
    """A grow and a shrink in a row, to about 411 x 411."""
    return [(300, 300), (900, 700), (411 + round_ % 5, 411)]


def bursts(largest, ways):
    """The table of bursts for a screen that holds `largest` (width,
    height): the random burst once for each of `ways` ((name, how) pairs,
    each with its own stream of STREAMS), then the grow and shrink asked
    for the last way."""
    assert len(ways) <= len(STREAMS), "a way of asking with no random stream of its own"
    table = [(f"{BURST} sizes, then the last{label}", random_burst(BURST, stream, largest), how)
             for (label, how), stream in zip(ways, STREAMS)]
    label, how = ways[-1]
    return table + [(f"300x300, 900x700, then about 411x411{label}", grow_and_shrink, how)]


def pin_to_one_core(pid):
    """Every thread of the process on the first core this test may use
    (threads made later inherit it), where the toolkit's events for one
    resize are still on their way when the next comes."""
    core = min(os.sched_getaffinity(0))
    for task in os.listdir(f"/proc/{pid}/task"):
        try:
            os.sched_setaffinity(int(task), {core})
        except OSError:
            pass  # a thread that has just ended
    return core
