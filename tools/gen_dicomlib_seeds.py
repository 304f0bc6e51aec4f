#!/usr/bin/python3
"""Seeds of the dicom.dll fuzz target: small real files from Debian's python3-pydicom, one for
each path through the library (each compressed transfer syntax, big endian, deflate, YBR colour,
ISO 2022 text), plus a deflated file whose dataset declares a 3.75 GB value (it must fail
without the value being allocated). The regression_*.dcm seeds beside them are inputs the fuzzer
found (deflated files with damaged meta headers) and are kept as found. Run with Debian's interpreter: /usr/bin/python3 tools/gen_dicomlib_seeds.py"""
import os
import shutil
import struct
import zlib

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
    "test_files/image_dfl.dcm",
    "charset_files/chrH32.dcm",
    "charset_files/chrI2.dcm",
]

os.makedirs(OUT, exist_ok=True)
for name in FILES:
    shutil.copyfile(os.path.join(DATA, name), os.path.join(OUT, os.path.basename(name)))

src = open(os.path.join(DATA, "test_files/image_dfl.dcm"), "rb").read()
meta_len = struct.unpack("<I", src[140:144])[0]
dataset = (b"\x08\x00\x60\x00CS\x02\x00OT" + b"\x11\x00\x10\x00OB\x00\x00" +
           struct.pack("<I", 0xF0000000) + b"x" * 64)
packer = zlib.compressobj(9, zlib.DEFLATED, -15)
with open(os.path.join(OUT, "hostile_deflated.dcm"), "wb") as f:
    f.write(src[:144 + meta_len] + packer.compress(dataset) + packer.flush())
