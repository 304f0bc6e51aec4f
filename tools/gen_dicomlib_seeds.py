#!/usr/bin/python3
"""Seeds of the dicom.dll fuzz target: small real files from Debian's python3-pydicom, one for
each path through the library (each compressed transfer syntax, big endian, YBR colour,
ISO 2022 text). Run with Debian's interpreter: /usr/bin/python3 tools/gen_dicomlib_seeds.py"""
import os
import shutil

import pydicom

DATA = os.path.join(os.path.dirname(pydicom.__file__), "data")
OUT = os.path.join(os.path.dirname(__file__), "..", "tests", "fixtures", "fuzz", "dicomlib")
FILES = [
    "test_files/MR_small_RLE.dcm",
    "test_files/MR_small_jp2klossless.dcm",
    "test_files/MR_small_jpeg_ls_lossless.dcm",
    "test_files/SC_rgb_small_odd_jpeg.dcm",
    "test_files/SC_rgb_small_odd.dcm",
    "test_files/SC_rgb_rle.dcm",
    "test_files/ExplVR_BigEndNoMeta.dcm",
    "charset_files/chrH32.dcm",
    "charset_files/chrI2.dcm",
]

os.makedirs(OUT, exist_ok=True)
for name in FILES:
    shutil.copyfile(os.path.join(DATA, name), os.path.join(OUT, os.path.basename(name)))
