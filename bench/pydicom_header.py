#!/usr/bin/python3
"""Times pydicom's header-only read of every .dcm file in a folder, for bench_header.

    /usr/bin/python3 bench/pydicom_header.py <folder> [passes]

Prints the best seconds per pass over all files (dcmread with stop_before_pixels=True, then the
same few values the other readers fetch)."""
import os
import sys
import time

import pydicom


def main():
    folder = sys.argv[1]
    passes = int(sys.argv[2]) if len(sys.argv) > 2 else 5
    files = sorted(os.path.join(folder, n) for n in os.listdir(folder) if n.endswith(".dcm"))
    best = None
    for _ in range(passes):
        start = time.perf_counter()
        for f in files:
            ds = pydicom.dcmread(f, stop_before_pixels=True)
            (ds.Rows, ds.Columns, ds.SeriesInstanceUID, ds.SOPInstanceUID, ds.get("PixelSpacing"),
             ds.get("ImagePositionPatient"))
        elapsed = time.perf_counter() - start
        best = elapsed if best is None else min(best, elapsed)
    print("%.9f" % best)


if __name__ == "__main__":
    main()
