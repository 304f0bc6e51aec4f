#!/usr/bin/python3
"""Writes the seed files of the decoder fuzz targets (tests/fixtures/fuzz/) from pydicom's test files
and from small images encoded with Debian's dcmtk. Run with Debian's /usr/bin/python3."""
import os
import struct
import subprocess
import tempfile

import numpy as np
import pydicom
from pydicom.dataset import FileDataset, FileMetaDataset
from pydicom.encaps import generate_pixel_data_frame
from pydicom.uid import ExplicitVRLittleEndian, SecondaryCaptureImageStorage, generate_uid

ROOT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "fixtures", "fuzz")
TEST_FILES = os.path.join(os.path.dirname(pydicom.__file__), "data", "test_files")


def frames(path):
    ds = pydicom.dcmread(path)
    n = int(ds.get("NumberOfFrames", 1))
    return list(generate_pixel_data_frame(ds.PixelData, n))


def small_image(path, rows, cols, spp, bits):
    meta = FileMetaDataset()
    meta.MediaStorageSOPClassUID = SecondaryCaptureImageStorage
    meta.MediaStorageSOPInstanceUID = generate_uid()
    meta.TransferSyntaxUID = ExplicitVRLittleEndian
    ds = FileDataset(path, {}, file_meta=meta, preamble=b"\0" * 128)
    ds.SOPClassUID = meta.MediaStorageSOPClassUID
    ds.SOPInstanceUID = meta.MediaStorageSOPInstanceUID
    ds.Rows, ds.Columns, ds.SamplesPerPixel = rows, cols, spp
    ds.PhotometricInterpretation = "RGB" if spp == 3 else "MONOCHROME2"
    if spp == 3:
        ds.PlanarConfiguration = 0
    ds.BitsAllocated = 8 if bits == 8 else 16
    ds.BitsStored, ds.HighBit, ds.PixelRepresentation = bits, bits - 1, 0
    y, x = np.mgrid[0:rows, 0:cols]
    img = ((x * 7 + y * 3) % (1 << bits)).astype(np.uint8 if bits == 8 else np.uint16)
    if spp == 3:
        img = np.stack([img, img[::-1], img[:, ::-1]], axis=-1)
    ds.PixelData = img.tobytes()
    ds.is_little_endian, ds.is_implicit_VR = True, False
    ds.save_as(path, write_like_original=False)


def write(folder, name, data):
    os.makedirs(os.path.join(ROOT, folder), exist_ok=True)
    with open(os.path.join(ROOT, folder, name), "wb") as f:
        f.write(data)


with tempfile.TemporaryDirectory() as tmp:
    for spp, bits, sv, opts in [(1, 8, 1, []), (1, 16, 6, []), (3, 8, 7, []), (1, 12, 4, ["+pt", "2"])]:
        src, enc = os.path.join(tmp, "src.dcm"), os.path.join(tmp, "enc.dcm")
        small_image(src, 12, 10, spp, bits)
        subprocess.run(["dcmcjpeg", "+el", "+sv", str(sv)] + opts + [src, enc], check=True)
        write("lossless_jpeg", "dcmtk_%d_%d_sv%d.jpg" % (spp, bits, sv), frames(enc)[0])
        subprocess.run(["dcmcrle", src, enc], check=True)
        # The RLE target reads its sample layout from a leading byte: bit 0 three samples, bits
        # 1-2 the bytes a sample (0: 1, 1: 2, 2: 4).
        layout = (1 if spp == 3 else 0) | ((0 if bits == 8 else 1) << 1)
        write("rle", "dcmtk_%d_%d.rle" % (spp, bits), bytes([layout]) + frames(enc)[0])
        if spp == 1 and bits == 16:
            with open(enc, "rb") as f:
                write("file_decoders", "rle_16bit.dcm", f.read())
write("rle", "MR_small_RLE.rle", bytes([2]) + frames(os.path.join(TEST_FILES, "MR_small_RLE.dcm"))[0][:4096])
write("lossy_jpeg", "SC_rgb_jpeg_dcmtk.jpg", frames(os.path.join(TEST_FILES, "SC_rgb_jpeg_dcmtk.dcm"))[0])

palette = pydicom.dcmread(os.path.join(os.path.dirname(pydicom.__file__), "data", "palettes", "fall.dcm"))
write("palette", "fall_red.seg", palette.SegmentedRedPaletteColorLookupTableData)
words = [0, 4, 0, 1000, 2000, 3000, 1, 4, 65535, 2, 1, 0, 0]
write("palette", "discrete_linear_indirect.seg", struct.pack("<%dH" % len(words), *words))

# Delta-coded blocks: sample count, coding type, then the codes.
write("delta", "type1.bin", struct.pack("<II", 4, 1) + bytes([0x10, 0x00, 0x05, 0x80, 2]))
write("delta", "type3.bin", struct.pack("<II", 5, 3) + bytes([0x05, 0x00, 0xC0, 2, 0x1F, 0x7F, 0x12, 0x34, 0x40, 0x10]))
# GE Genesis codes behind a small header.
write("file_decoders", "ge_codes.bin", bytes([3, 0, 0, 0, 0xAA, 0x05, 0x7F, 0x40, 0x3F, 0xC1, 0x02, 0x03, 0xA0, 0x00]))
