#!/usr/bin/python3
"""Writes the seed files of the decoder fuzz targets (tests/fixtures/fuzz/) from pydicom's test files
and from small images encoded with Debian's dcmtk. Run with Debian's /usr/bin/python3."""
import os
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
        write("rle", "dcmtk_%d_%d.rle" % (spp, bits), frames(enc)[0])
write("rle", "MR_small_RLE.rle", frames(os.path.join(TEST_FILES, "MR_small_RLE.dcm"))[0][:4096])
