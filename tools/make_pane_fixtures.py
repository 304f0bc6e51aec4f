#!/usr/bin/python3
"""Writes the small DICOM fixtures of the pane loading tests into tests/fixtures/pane/ (pydicom):
a native multi-frame image, enhanced CT frames with and without pixel measures, 4096-entry VOI
LUTs on 12- and 16-bit images, and an image without Pixel Representation."""
import os
import sys

import numpy
from pydicom.dataset import Dataset, FileMetaDataset
from pydicom.sequence import Sequence
from pydicom.uid import ExplicitVRLittleEndian

OUT = sys.argv[1] if len(sys.argv) > 1 else "tests/fixtures/pane"


def base(sop_class, uid_tail, rows=4, columns=4, bits_stored=16):
    ds = Dataset()
    ds.file_meta = FileMetaDataset()
    ds.file_meta.TransferSyntaxUID = ExplicitVRLittleEndian
    ds.file_meta.MediaStorageSOPClassUID = sop_class
    ds.file_meta.MediaStorageSOPInstanceUID = "1.2.826.0.1.3680043.2.9471.99." + uid_tail
    ds.SOPClassUID = sop_class
    ds.SOPInstanceUID = ds.file_meta.MediaStorageSOPInstanceUID
    ds.StudyInstanceUID = "1.2.826.0.1.3680043.2.9471.99.1"
    ds.SeriesInstanceUID = "1.2.826.0.1.3680043.2.9471.99.2"
    ds.Modality = "OT"
    ds.PatientName = "Fixture^Pane"
    ds.SamplesPerPixel = 1
    ds.PhotometricInterpretation = "MONOCHROME2"
    ds.Rows = rows
    ds.Columns = columns
    ds.BitsAllocated = 16
    ds.BitsStored = bits_stored
    ds.HighBit = bits_stored - 1
    ds.PixelRepresentation = 0
    return ds


def save(ds, name):
    ds.is_little_endian = True
    ds.is_implicit_VR = False
    ds.save_as(os.path.join(OUT, name), write_like_original=False)


def multiframe():
    ds = base("1.2.840.10008.5.1.4.1.1.7.3", "10")
    ds.NumberOfFrames = 3
    frames = numpy.stack([numpy.arange(16, dtype="<u2").reshape(4, 4) + 100 * (f + 1) for f in range(3)])
    ds.PixelData = frames.tobytes()
    save(ds, "multiframe_native.dcm")


def enhanced(name, with_measures):
    ds = base("1.2.840.10008.5.1.4.1.1.2.1", "20" if with_measures else "21")
    ds.NumberOfFrames = 2
    ds.PixelSpacing = [0.8, 0.8]
    ds.WindowCenter = 40
    ds.WindowWidth = 400
    per_frame = []
    for f in range(2):
        group = Dataset()
        if with_measures:
            measures = Dataset()
            measures.PixelSpacing = [0.5 + 0.1 * f, 0.25 + 0.1 * f]
            group.PixelMeasuresSequence = Sequence([measures])
        voi = Dataset()
        voi.WindowCenter = 50 + f
        voi.WindowWidth = 350 + f
        group.FrameVOILUTSequence = Sequence([voi])
        position = Dataset()
        position.ImagePositionPatient = [0, 0, 5 * f]
        group.PlanePositionSequence = Sequence([position])
        per_frame.append(group)
    ds.PerFrameFunctionalGroupsSequence = Sequence(per_frame)
    ds.PixelData = numpy.zeros((2, 4, 4), dtype="<u2").tobytes()
    save(ds, name)


def voi_lut(name, bits_stored):
    ds = base("1.2.840.10008.5.1.4.1.1.7", "30" if bits_stored == 12 else "31", bits_stored=bits_stored)
    table = numpy.arange(4096, dtype="<u2")  # identity, peaking at 4095 in its upper half
    item = Dataset()
    item.LUTDescriptor = [4096, 0, 12]
    item.LUTData = table.tobytes()
    item["LUTData"].VR = "OW"
    ds.VOILUTSequence = Sequence([item])
    ds.PixelData = (numpy.arange(16, dtype="<u2") * 200).tobytes()
    save(ds, name)


def no_pixel_representation():
    ds = base("1.2.840.10008.5.1.4.1.1.7", "40", bits_stored=12)
    del ds.PixelRepresentation
    ds.PixelData = numpy.full(16, 3000, dtype="<u2").tobytes()
    save(ds, "no_pixel_representation.dcm")


def main():
    os.makedirs(OUT, exist_ok=True)
    multiframe()
    enhanced("enhanced_ct_measures.dcm", True)
    enhanced("enhanced_ct_no_measures.dcm", False)
    voi_lut("voi_lut_12bit.dcm", 12)
    voi_lut("voi_lut_16bit.dcm", 16)
    no_pixel_representation()


if __name__ == "__main__":
    main()
