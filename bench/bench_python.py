#!/usr/bin/python3
"""Host cost of the Python module against the simulated target: 10,000 reads
of 16 bytes (cost per call, goal under 20 us), and a 4 MiB read in text and in
binary mode. Run with PYTHONPATH=build/python; scripts/bench.sh does. The CLI's
cost per process for the same 16-byte read is taken with farm-bench beside it
(scripts/bench.sh prints it). The simulated target runs in the same process:
its own work (memory reads, running its processes) is part of each call's
figure; a profile (perf record) splits the two."""
import statistics
import time

import tessvane

SMALL = 0x20
BIG = 0x26  # 4 MiB


def per_call_us(t, calls, rounds=5):
    figures = []
    for _ in range(rounds):
        start = time.perf_counter()
        for i in range(calls):
            t.read(SMALL, (i * 16) & 0x3F0, 16)
        figures.append((time.perf_counter() - start) / calls * 1e6)
    return figures


def main():
    with tessvane.connect("sim") as t:
        expected = t.read(SMALL, 0, 16)
        figures = per_call_us(t, 10_000)
        assert t.read(SMALL, 0, 16) == expected
        print("read 16 bytes x 10000: %.2f us a call (median of 5; min %.2f, max %.2f)"
              % (statistics.median(figures), min(figures), max(figures)))
    for binary in (False, True):
        with tessvane.connect("sim", binary=binary, block_size=(32735 if binary else 1024)) as t:
            times = []
            for _ in range(3):
                start = time.perf_counter()
                data = t.read(BIG)
                times.append(time.perf_counter() - start)
            assert len(data) == 4 << 20
            print("read 4 MiB, %s mode, block %d: %.1f ms (median of 3), %.0f MiB/s"
                  % ("binary" if binary else "text", t.block_size, statistics.median(times) * 1e3,
                     4 / statistics.median(times)))


if __name__ == "__main__":
    main()
