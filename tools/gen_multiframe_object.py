#!/usr/bin/python3
"""Writes one multi-frame object (explicit VR little endian, 16-bit unsigned, 12 bits stored): large
ones for the view manager benchmark of a 3x3 unit showing frames 1 to 9, small ones for the pane
test of the same unit.

Usage: /usr/bin/python3 tools/gen_multiframe_object.py <file> native|enhanced <rows> <columns> <frames>

native: a multi-frame secondary capture (the shape of a cine run), one window and position.
enhanced: an Enhanced MR image with the usual per-frame functional groups (frame content, plane
position and orientation, pixel measures, frame VOI LUT, pixel value transformation).
Sample (r, c) of frame f (from 1) is (f * 7 + r * 3 + c) mod 4096, so any frame's bytes are
known without the file."""

import sys

import numpy as np
from pydicom.dataset import Dataset, FileDataset, FileMetaDataset
from pydicom.sequence import Sequence
from pydicom.uid import ExplicitVRLittleEndian

ROOT = "1.2.826.0.1.3680043.2.9471.111.51"
SC_MULTIFRAME = "1.2.840.10008.5.1.4.1.1.7.3"
ENHANCED_MR = "1.2.840.10008.5.1.4.1.1.4.1"


def frames_array(rows, columns, frames):
    r = np.arange(rows, dtype=np.int64).reshape(rows, 1)
    c = np.arange(columns, dtype=np.int64).reshape(1, columns)
    out = np.empty((frames, rows, columns), dtype="<u2")
    for f in range(1, frames + 1):
        out[f - 1] = (f * 7 + r * 3 + c) % 4096
    return out


def item(**values):
    ds = Dataset()
    for k, v in values.items():
        setattr(ds, k, v)
    return ds


def write(path, kind, rows, columns, frames):
    sop_class = ENHANCED_MR if kind == "enhanced" else SC_MULTIFRAME
    meta = FileMetaDataset()
    meta.MediaStorageSOPClassUID = sop_class
    meta.MediaStorageSOPInstanceUID = ROOT + ".3.1"
    meta.TransferSyntaxUID = ExplicitVRLittleEndian
    meta.ImplementationClassUID = ROOT + ".9"
    ds = FileDataset("", {}, file_meta=meta, preamble=b"\0" * 128)
    ds.SpecificCharacterSet = "ISO_IR 100"
    ds.ImageType = ["ORIGINAL", "PRIMARY", "M", "NONE"] if kind == "enhanced" else ["DERIVED", "SECONDARY"]
    ds.SOPClassUID = sop_class
    ds.SOPInstanceUID = meta.MediaStorageSOPInstanceUID
    ds.StudyDate = ds.SeriesDate = ds.ContentDate = "20240305"
    ds.StudyTime = ds.SeriesTime = ds.ContentTime = "101010"
    ds.AcquisitionDateTime = "20240305101010"
    ds.Modality = "MR" if kind == "enhanced" else "OT"
    ds.Manufacturer = "VeX Benchmark"
    ds.PatientName = "Bench^Frames"
    ds.PatientID = "P0051"
    ds.StudyInstanceUID = ROOT + ".1"
    ds.SeriesInstanceUID = ROOT + ".2"
    ds.SeriesNumber = 1
    ds.InstanceNumber = 1
    ds.FrameOfReferenceUID = ROOT + ".4"
    ds.SamplesPerPixel = 1
    ds.PhotometricInterpretation = "MONOCHROME2"
    ds.NumberOfFrames = frames
    ds.Rows = rows
    ds.Columns = columns
    ds.BitsAllocated = 16
    ds.BitsStored = 12
    ds.HighBit = 11
    ds.PixelRepresentation = 0
    if kind == "enhanced":
        ds.ContentQualification = "PRODUCT"
        ds.ImageComments = "benchmark"
        shared = item(
            PlaneOrientationSequence=Sequence([item(ImageOrientationPatient=[1, 0, 0, 0, 1, 0])]),
        )
        ds.SharedFunctionalGroupsSequence = Sequence([shared])
        per_frame = []
        for f in range(1, frames + 1):
            per_frame.append(item(
                FrameContentSequence=Sequence([item(FrameAcquisitionNumber=f, InStackPositionNumber=f,
                                                    DimensionIndexValues=[1, f])]),
                PlanePositionSequence=Sequence([item(ImagePositionPatient=[-100.0, -100.0, f * 0.5])]),
                PlaneOrientationSequence=Sequence([item(ImageOrientationPatient=[1, 0, 0, 0, 1, 0])]),
                PixelMeasuresSequence=Sequence([item(PixelSpacing=[0.8, 0.8], SliceThickness=0.5)]),
                FrameVOILUTSequence=Sequence([item(WindowCenter=2048 + f % 100, WindowWidth=4000)]),
                PixelValueTransformationSequence=Sequence([item(RescaleIntercept=0, RescaleSlope=1,
                                                                RescaleType="US")]),
            ))
        ds.PerFrameFunctionalGroupsSequence = Sequence(per_frame)
    else:
        ds.WindowCenter = 2048
        ds.WindowWidth = 4096
        ds.PixelSpacing = [0.5, 0.5]
        ds.ImagePositionPatient = [0, 0, 0]
        ds.ImageOrientationPatient = [1, 0, 0, 0, 1, 0]
    ds.PixelData = frames_array(rows, columns, frames).tobytes()
    ds.is_little_endian = True
    ds.is_implicit_VR = False
    ds.save_as(path, write_like_original=False)


if __name__ == "__main__":
    if len(sys.argv) != 6 or sys.argv[2] not in ("native", "enhanced"):
        sys.exit(__doc__)
    write(sys.argv[1], sys.argv[2], int(sys.argv[3]), int(sys.argv[4]), int(sys.argv[5]))
