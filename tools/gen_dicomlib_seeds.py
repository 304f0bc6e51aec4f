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


# Frames the library decodes itself: a tiled lossy JPEG whose edge tile is smaller than the frame
# (cjpeg), High-Throughput JPEG 2000 with 1 bit a sample (ojph_compress) and deflated frames.
import subprocess
import tempfile

from pydicom.dataset import Dataset, FileMetaDataset
from pydicom.encaps import encapsulate
from pydicom._uid_dict import UID_dictionary

# Syntaxes newer than this pydicom: made known to it so that it writes their files.
for uid, name in (("1.2.840.10008.1.2.4.201", "High-Throughput JPEG 2000 Lossless"),
                  ("1.2.840.10008.1.2.8.1", "Deflated Image Frame Compression")):
    UID_dictionary.setdefault(uid, (name, "Transfer Syntax", "", "", ""))


def image(name, syntax, rows, columns, samples, bits, frames):
    meta = FileMetaDataset()
    meta.MediaStorageSOPClassUID = "1.2.840.10008.5.1.4.1.1.7"
    meta.MediaStorageSOPInstanceUID = "1.2.826.0.1.3680043.2.1143.9." + str(len(name))
    meta.TransferSyntaxUID = syntax
    ds = Dataset()
    ds.file_meta = meta
    ds.SOPClassUID = meta.MediaStorageSOPClassUID
    ds.SOPInstanceUID = meta.MediaStorageSOPInstanceUID
    ds.Rows, ds.Columns, ds.SamplesPerPixel = rows, columns, samples
    ds.PhotometricInterpretation = "RGB" if samples == 3 else "MONOCHROME2"
    if samples == 3:
        ds.PlanarConfiguration = 0
    ds.BitsAllocated = ds.BitsStored = bits
    ds.HighBit = bits - 1
    ds.PixelRepresentation = 0
    ds.NumberOfFrames = len(frames)
    ds.PixelData = encapsulate(frames)
    ds["PixelData"].VR = "OB"
    ds.is_implicit_VR, ds.is_little_endian = False, True
    ds.save_as(os.path.join(OUT, name), write_like_original=False)


with tempfile.TemporaryDirectory() as tmp:
    tiles = []
    for width, height in ((16, 16), (5, 16)):
        with open(os.path.join(tmp, "t.ppm"), "wb") as f:
            f.write(b"P6 %d %d 255\n" % (width, height) + bytes((x * 13 + y * 7 + c * 50) % 256
                    for y in range(height) for x in range(width) for c in range(3)))
        tiles.append(subprocess.run(["cjpeg", "-quality", "80", os.path.join(tmp, "t.ppm")],
                                    check=True, capture_output=True).stdout)
    image("tiled_jpeg.dcm", "1.2.840.10008.1.2.4.50", 16, 16, 3, 8, tiles)

    with open(os.path.join(tmp, "b.pgm"), "wb") as f:
        f.write(b"P5 7 5 1\n" + bytes((x + y) % 2 for y in range(5) for x in range(7)))
    subprocess.run(["ojph_compress", "-i", os.path.join(tmp, "b.pgm"), "-o", os.path.join(tmp, "b.j2c"),
                    "-reversible", "true", "-num_decomps", "1"], check=True, capture_output=True)
    one_bit = open(os.path.join(tmp, "b.j2c"), "rb").read()
    image("htj2k_1bit.dcm", "1.2.840.10008.1.2.4.201", 5, 7, 1, 1, [one_bit, one_bit])

frames = []
for k in range(2):
    packer = zlib.compressobj(9, zlib.DEFLATED, -15)
    frames.append(packer.compress(bytes((i * 7 + k) % 256 for i in range(12 * 10 * 2))) + packer.flush())
image("deflated_frames.dcm", "1.2.840.10008.1.2.8.1", 12, 10, 1, 16, frames)
