#!/usr/bin/env python3
"""What the disk under some files does with one request and with many.

    bench/disk_depth.py FILE... [--depths 1,4,16,64] [--seconds 3]

Reads the files' own blocks with O_DIRECT (no page cache, no read-ahead),
from as many threads as the depth, for each depth in turn: 4 KiB at random
places (what a scan of small files asks), then 1 MiB pieces each thread
reading its own file from the start (streams side by side). Prints requests
a second, MB/s and the median and 90th percentile of each request's time.
A spinning disk answers a small random read in milliseconds (a seek and, on
average, half a rotation: 8.3 ms a turn at 7,200 rpm) and gains from depth
only what reordering saves; a solid-state or virtual disk answers in well
under a millisecond and many requests at once. What
/sys/block/*/queue/rotational says is not always what the device does.
"""
import argparse
import mmap
import os
import random
import statistics
import threading
import time

SMALL, LARGE = 4096, 1 << 20


def run(files, depth, seconds, size):
    """Requests a second, MB/s, and each request's time in ms."""
    deadline = time.monotonic() + seconds
    latencies = [[] for _ in range(depth)]

    def reader(index):
        buffer = mmap.mmap(-1, size)  # page-aligned, as O_DIRECT wants
        generator = random.Random(index)
        path = files[index % len(files)]
        offset = 0
        while time.monotonic() < deadline:
            if size == SMALL:
                path = generator.choice(files)
            descriptor = os.open(path, os.O_RDONLY | os.O_DIRECT)
            try:
                length = os.fstat(descriptor).st_size // SMALL * SMALL
                if size == SMALL:
                    offset = generator.randrange(max(length // SMALL, 1)) * SMALL
                elif offset + size > length:
                    offset = 0
                started = time.monotonic()
                os.preadv(descriptor, [buffer], offset)
                latencies[index].append((time.monotonic() - started) * 1000)
                offset += size
            finally:
                os.close(descriptor)

    threads = [threading.Thread(target=reader, args=(i,)) for i in range(depth)]
    started = time.monotonic()
    for thread in threads:
        thread.start()
    for thread in threads:
        thread.join()
    elapsed = time.monotonic() - started
    every = sorted(t for times in latencies for t in times)
    return (len(every) / elapsed, len(every) * size / elapsed / 1e6, statistics.median(every),
            every[int(len(every) * 0.9)])


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("files", nargs="+")
    parser.add_argument("--depths", default="1,4,16,64")
    parser.add_argument("--seconds", type=float, default=3)
    arguments = parser.parse_args()
    files = [f for f in arguments.files if os.path.getsize(f) >= LARGE]
    if not files:
        raise SystemExit("no file of 1 MiB or more given")
    device = os.stat(files[0]).st_dev
    print("device %d:%d, %d files" % (os.major(device), os.minor(device), len(files)))
    print("\n| Reads | Depth | Requests/s | MB/s | Median [ms] | 90th percentile [ms] |")
    print("|:---|---:|---:|---:|---:|---:|")
    for size, label in ((SMALL, "4 KiB, random places"), (LARGE, "1 MiB, a stream per thread")):
        for depth in (int(d) for d in arguments.depths.split(",")):
            rate, throughput, median, tail = run(files, depth, arguments.seconds, size)
            print("| %s | %d | %.0f | %.1f | %.2f | %.2f |" % (label, depth, rate, throughput,
                                                             median, tail))


if __name__ == "__main__":
    main()
