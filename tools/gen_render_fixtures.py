#!/usr/bin/python3
"""Writes tests/fixtures/render/ybr_full_422_pydicom.rgb: pydicom's RGB conversion of
SC_ybr_full_422_uncompressed.dcm (rows of R, G, B bytes), the reference of the YBR_FULL_422 reading.

Usage: /usr/bin/python3 tools/gen_render_fixtures.py"""

import os

import numpy as np
import pydicom
from pydicom.data import get_testdata_file
from pydicom.pixel_data_handlers.util import convert_color_space

HERE = os.path.dirname(os.path.abspath(__file__))
OUT = os.path.join(HERE, "..", "tests", "fixtures", "render")


def main():
    ds = pydicom.dcmread(get_testdata_file("SC_ybr_full_422_uncompressed.dcm"))
    rgb = convert_color_space(ds.pixel_array, "YBR_FULL", "RGB")
    os.makedirs(OUT, exist_ok=True)
    with open(os.path.join(OUT, "ybr_full_422_pydicom.rgb"), "wb") as f:
        f.write(np.ascontiguousarray(rgb, dtype=np.uint8).tobytes())


if __name__ == "__main__":
    main()
