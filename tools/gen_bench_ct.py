#!/usr/bin/python3
"""Writes a series of synthetic CT slices (explicit VR little endian, 512x512, 16-bit signed) for
the dataset reader benchmark.

Usage: /usr/bin/python3 tools/gen_bench_ct.py <folder> [count] [series] [spacing]
(default 120 slices of series 2, 1 mm apart; another series number gives a second series of the
same study and frame of reference)
The header resembles a scanner's: patient and study module, private creator and values, a
referenced-image sequence, geometry, window and rescale values."""

import os
import sys

import numpy as np
import pydicom
from pydicom.dataset import Dataset, FileDataset, FileMetaDataset
from pydicom.sequence import Sequence
from pydicom.uid import ExplicitVRLittleEndian

CT = "1.2.840.10008.5.1.4.1.1.2"


def slice_dataset(i, study, series, frame, spacing=1.0):
    meta = FileMetaDataset()
    meta.MediaStorageSOPClassUID = CT
    meta.MediaStorageSOPInstanceUID = "%s.%d" % (series, i + 1)
    meta.TransferSyntaxUID = ExplicitVRLittleEndian
    meta.ImplementationClassUID = "1.2.826.0.1.3680043.2.9471.111.1"
    ds = FileDataset("", {}, file_meta=meta, preamble=b"\0" * 128)
    ds.SpecificCharacterSet = "ISO_IR 100"
    ds.ImageType = ["ORIGINAL", "PRIMARY", "AXIAL"]
    ds.SOPClassUID = CT
    ds.SOPInstanceUID = meta.MediaStorageSOPInstanceUID
    ds.StudyDate = ds.SeriesDate = ds.ContentDate = "20240305"
    ds.StudyTime = ds.SeriesTime = ds.ContentTime = "101010.123000"
    ds.AccessionNumber = "A123456"
    ds.Modality = "CT"
    ds.Manufacturer = "VeX Benchmark"
    ds.InstitutionName = "Benchmark Hospital"
    ds.ReferringPhysicianName = "Doe^Jane"
    ds.StudyDescription = "CT CHEST W/O CONTRAST"
    ds.SeriesDescription = "AXIAL 1.0"
    ds.PatientName = "Bench^Mark"
    ds.PatientID = "P0001"
    ds.PatientBirthDate = "19700101"
    ds.PatientSex = "O"
    ds.add_new(0x00090010, "LO", "ACME_PRIVATE")
    ds.add_new(0x00091001, "LO", "scanner private text %d" % i)
    ds.add_new(0x00091002, "DS", ["1.5", "2.5", "3.5"])
    ref = Dataset()
    ref.ReferencedSOPClassUID = CT
    ref.ReferencedSOPInstanceUID = "%s.%d" % (series, 1)
    ds.ReferencedImageSequence = Sequence([ref])
    ds.SliceThickness = "1.0"
    ds.KVP = "120"
    ds.StudyInstanceUID = study
    ds.SeriesInstanceUID = series
    ds.SeriesNumber = 2
    ds.InstanceNumber = i + 1
    ds.ImagePositionPatient = ["-250.0", "-250.0", "%.1f" % (-i * spacing)]
    ds.ImageOrientationPatient = ["1", "0", "0", "0", "1", "0"]
    ds.FrameOfReferenceUID = frame
    ds.SliceLocation = "%.1f" % (-i * spacing)
    ds.SamplesPerPixel = 1
    ds.PhotometricInterpretation = "MONOCHROME2"
    ds.Rows = 512
    ds.Columns = 512
    ds.PixelSpacing = ["0.9765625", "0.9765625"]
    ds.BitsAllocated = 16
    ds.BitsStored = 16
    ds.HighBit = 15
    ds.PixelRepresentation = 1
    ds.WindowCenter = "40"
    ds.WindowWidth = "400"
    ds.RescaleIntercept = "-1024"
    ds.RescaleSlope = "1"
    y, x = np.mgrid[0:512, 0:512]
    pixels = ((x * 3 + y * 5 + i * 7) % 2048 - 1024).astype("<i2")
    ds.PixelData = pixels.tobytes()
    ds.is_little_endian = True
    ds.is_implicit_VR = False
    return ds


def main():
    folder = sys.argv[1]
    count = int(sys.argv[2]) if len(sys.argv) > 2 else 120
    os.makedirs(folder, exist_ok=True)
    number = int(sys.argv[3]) if len(sys.argv) > 3 else 2
    spacing = float(sys.argv[4]) if len(sys.argv) > 4 else 1.0
    root = "1.2.826.0.1.3680043.2.9471.111.9"
    study, series, frame = root + ".1", root + ".%d" % number, root + ".3"
    for i in range(count):
        slice_dataset(i, study, series, frame, spacing).save_as(os.path.join(folder, "CT%04d.dcm" % (i + 1)), write_like_original=False)


if __name__ == "__main__":
    main()
