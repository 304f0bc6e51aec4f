#!/usr/bin/python3
"""Writes a native multi-frame object whose pixel data holds fewer frames than Number of Frames
counts, with another element after the pixel data: the shape of an object cut short by its writer
and padded afterwards.

Usage: /usr/bin/python3 tools/gen_short_object.py <file> little|big padding|private <rows> <columns>
    <frames> <frames held, in halves>

Explicit VR little or big endian, 16 bits allocated, 12 stored, unsigned. Sample i (row-major, from
0) of frame f (from 1) is (f * 1000 + i * 3) mod 4096; the pixel data holds the first
<halves> / 2 frames of these. After it: a Data Set Trailing Padding element (padding) or a
private OB element (private), of 0x77 bytes, long enough that every counted frame ends inside
the file."""

import sys

import numpy as np
from pydicom.dataset import FileDataset, FileMetaDataset
from pydicom.uid import ExplicitVRBigEndian, ExplicitVRLittleEndian


def main():
    path, order, after = sys.argv[1], sys.argv[2], sys.argv[3]
    rows, columns, frames, halves = (int(v) for v in sys.argv[4:8])
    little = order == "little"
    meta = FileMetaDataset()
    meta.MediaStorageSOPClassUID = "1.2.840.10008.5.1.4.1.1.7.3"
    meta.MediaStorageSOPInstanceUID = "1.2.826.0.1.3680043.2.9471.111.55.3.1"
    meta.TransferSyntaxUID = ExplicitVRLittleEndian if little else ExplicitVRBigEndian
    meta.ImplementationClassUID = "1.2.826.0.1.3680043.2.9471.111.55.9"
    ds = FileDataset("", {}, file_meta=meta, preamble=b"\0" * 128)
    ds.is_little_endian = little
    ds.is_implicit_VR = False
    ds.SOPClassUID = meta.MediaStorageSOPClassUID
    ds.SOPInstanceUID = meta.MediaStorageSOPInstanceUID
    ds.Modality = "OT"
    ds.PatientName = "Short^Frames"
    ds.StudyInstanceUID = "1.2.826.0.1.3680043.2.9471.111.55.1"
    ds.SeriesInstanceUID = "1.2.826.0.1.3680043.2.9471.111.55.2"
    ds.SamplesPerPixel = 1
    ds.PhotometricInterpretation = "MONOCHROME2"
    ds.NumberOfFrames = frames
    ds.Rows = rows
    ds.Columns = columns
    ds.BitsAllocated = 16
    ds.BitsStored = 12
    ds.HighBit = 11
    ds.PixelRepresentation = 0
    ds.WindowCenter = 2048
    ds.WindowWidth = 4096
    per_frame = rows * columns
    i = np.arange(per_frame, dtype=np.int64)
    samples = np.concatenate([(f * 1000 + i * 3) % 4096 for f in range(1, frames + 1)])
    held = samples[: per_frame * halves // 2].astype("<u2" if little else ">u2")
    ds.PixelData = held.tobytes()
    ds["PixelData"].VR = "OW"
    tail = b"\x77" * (2 * per_frame * frames + 64)
    if after == "padding":
        ds.add_new(0xFFFCFFFC, "OB", tail)
    else:
        ds.add_new(0x7FE10010, "LO", "VEX SHORT")
        ds.add_new(0x7FE11001, "OB", tail)
    ds.save_as(path, write_like_original=False)


if __name__ == "__main__":
    main()
