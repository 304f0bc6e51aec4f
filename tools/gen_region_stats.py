#!/usr/bin/python3
"""Writes tests/fixtures/region_stats.txt: region statistics that numpy computes on pydicom's
pixel_array of three of pydicom's test files, for the region-statistics tests.

Run with Debian's interpreter (it carries pydicom and numpy):  /usr/bin/python3 tools/gen_region_stats.py

The pixel value is the pane's: the modality value round(stored x slope + intercept) for 16-bit
images, the green byte for RGB. Regions are given as the pane receives them from a drag, in picture
pixels at a zoom percentage, and turned into image pixels by the same rules:
  rect, ellipse: each side round(v x 100 / zoom) (halves to even), sorted, clamped to
                 [0, size - 1]; the right and bottom edges are excluded; the ellipse takes the
                 pixels whose centre lies in or on the ellipse inscribed in that box.
  polygon:       vertices in picture pixels; pixel (x, y) counts when the picture point
                 (x x zoom div 100, y x zoom div 100) is inside by the even-odd rule of the
                 polygon annotation (a ray toward +x; the crossing x computed as it does).
  window:        corners in image pixels, clamped, both edges included: minimum and maximum.
  histogram:     the stored values (signed images shifted by 32768), non-zero bins only.

Line formats (tab-separated):
  <file> region <kind> <zoom> <x1,y1,x2,y2,...> <count> <mean> <min> <max> <sd>
  <file> window <x1,y1,x2,y2> <min> <max>
  <file> histogram <bin:count,bin:count,...>
mean and sd (sample deviation, ddof 1; 0 for one value) are written with 17 significant digits.
"""

import os

import numpy as np
import pydicom
from pydicom.data import get_testdata_file

OUT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "fixtures", "region_stats.txt")


def values_of(name):
    ds = pydicom.dcmread(get_testdata_file(name))
    a = ds.pixel_array
    if a.ndim == 3:
        return ds, a[:, :, 1].astype(np.int64)
    slope = float(ds.get("RescaleSlope", 1))
    intercept = float(ds.get("RescaleIntercept", 0))
    return ds, np.rint(a.astype(np.float64) * slope + intercept).astype(np.int64)


def clamp(v, limit):
    return 0 if v < 0 else (limit - 1 if v >= limit else v)


def box(coords, zoom, cols, rows):
    x1, y1, x2, y2 = (round(v * 100 / zoom) for v in coords)
    left, right = sorted((x1, x2))
    top, bottom = sorted((y1, y2))
    return clamp(left, cols), clamp(top, rows), clamp(right, cols), clamp(bottom, rows)


def ellipse_mask(w, h):
    i = np.arange(w)[None, :]
    j = np.arange(h)[:, None]
    return (2 * i + 1 - w) ** 2 * h * h + (2 * j + 1 - h) ** 2 * w * w <= w * w * h * h


def contains(poly, px, py):
    inside = False
    prev = poly[-1]
    for cur in poly:
        if (prev[1] > py) != (cur[1] > py):
            xi = cur[0] + float((prev[0] - cur[0]) * (py - cur[1])) / float(prev[1] - cur[1])
            if px < xi:
                inside = not inside
        prev = cur
    return inside


def stats_line(name, kind, zoom, coords, vals):
    vals = np.asarray(vals, dtype=np.int64)
    n = vals.size
    mean = float(vals.mean())
    sd = float(vals.std(ddof=1)) if n > 1 else 0.0
    return "\t".join([name, "region", kind, str(zoom), ",".join(map(str, coords)), str(n), "%.17g" % mean,
                      str(int(vals.min())), str(int(vals.max())), "%.17g" % sd])


def main():
    cases = {
        "CT_small.dcm": {
            "rect": [(100, (70, 90, 10, 20)), (200, (20, 40, 141, 181)), (100, (-5, -5, 500, 40)), (100, (3, 3, 4, 4))],
            "ellipse": [(100, (10, 20, 70, 90)), (100, (5, 5, 38, 24)), (150, (30, 30, 99, 61))],
            "polygon": [(100, ((20, 20), (100, 30), (40, 110))), (150, ((30, 30), (150, 45), (60, 165), (20, 100)))],
            "window": [(10, 20, 70, 90), (120, 120, 400, 400)],
        },
        "MR_small.dcm": {
            "rect": [(100, (5, 5, 50, 40))],
            "ellipse": [(100, (8, 10, 60, 50))],
            "polygon": [(100, ((10, 10), (55, 12), (30, 60)))],
            "window": [(0, 0, 63, 63)],
        },
        "SC_rgb_rle.dcm": {
            "rect": [(100, (0, 0, 100, 100))],
            "ellipse": [(100, (20, 20, 80, 70))],
            "polygon": [(100, ((10, 10), (90, 20), (50, 90), (5, 60)))],
            "window": [(10, 10, 30, 60)],
        },
    }
    lines = []
    for name, kinds in cases.items():
        ds, v = values_of(name)
        rows, cols = v.shape
        for zoom, coords in kinds["rect"]:
            l, t, r, b = box(coords, zoom, cols, rows)
            lines.append(stats_line(name, "rect", zoom, coords, v[t:b, l:r].ravel()))
        for zoom, coords in kinds["ellipse"]:
            l, t, r, b = box(coords, zoom, cols, rows)
            lines.append(stats_line(name, "ellipse", zoom, coords, v[t:b, l:r][ellipse_mask(r - l, b - t)]))
        for zoom, poly in kinds["polygon"]:
            vals = [v[y, x] for y in range(rows) for x in range(cols) if contains(poly, x * zoom // 100, y * zoom // 100)]
            lines.append(stats_line(name, "polygon", zoom, [c for p in poly for c in p], vals))
        for coords in kinds["window"]:
            l, r = clamp(coords[0], cols), clamp(coords[2], cols)
            t, b = clamp(coords[1], rows), clamp(coords[3], rows)
            sub = v[t:b + 1, l:r + 1]
            lines.append("\t".join([name, "window", ",".join(map(str, coords)), str(int(sub.min())), str(int(sub.max()))]))
        if ds.BitsAllocated == 16:
            stored = ds.pixel_array.astype(np.int64)
            if ds.PixelRepresentation == 1:
                stored = stored + 32768
            counts = np.bincount(stored.ravel(), minlength=65536)
            bins = ",".join("%d:%d" % (i, c) for i, c in enumerate(counts) if c)
            lines.append("\t".join([name, "histogram", bins]))
    with open(OUT, "w") as f:
        f.write("\n".join(lines) + "\n")


if __name__ == "__main__":
    main()
