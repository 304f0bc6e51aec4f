/*
 * Checks that DICOMdataDefaults resets a record and that copies of a record are independent.
 * FilledRecord moves every field off its default, so any field the reset misses shows up when
 * whole records are compared with ==. The first test builds its expected record from a
 * default-constructed one plus the fields the reset keeps, then spells out several default values.
 * The second test copies a filled record, edits and resets the copy on another thread, and checks
 * that the original still equals a fresh FilledRecord.
 */
#include "ViewerPlugin/view/image/DICOMdata.h"

#include <gtest/gtest.h>

#include <thread>

namespace vex {
namespace {

// A record that held a previous image: every field differs from its default.
DICOMdata FilledRecord() {
    // Starts from a default record; every assignment below moves a field off its default, so the
    // whole-record comparison catches a field the reset leaves alone.
    DICOMdata d;
    d.Columns = d.Rows = d.Frames = 7;
    d.SpacingX = d.SpacingY = d.SpacingZ = 0.5;
    d.RLECompressed = d.GEGenesisCompressed = d.JPEGLossless = d.JPEGLossy = true;
    d.ElscintCompressed = d.DeltaCoded = d.MinMaxGiven = d.Signed = true;
    d.RescaleSlope = 2.0f;
    d.RescaleIntercept = -1024.0f;
    d.KVP = d.TubeCurrent = d.RepetitionTime = d.EchoTime = 3.0f;
    d.SpacingBetweenSlices = d.SliceLocation = d.FocalSpot = 4.0f;
    d.SliceOrder = d.MosaicSliceCount = d.MosaicX = d.MosaicY = 9;
    d.CompressedSize = d.CompressedOffset = 99;
    d.SeriesNumber = d.AcquisitionNumber = d.ImageNumber = 5;
    d.Photometric = 4;
    d.SamplesPerPixel = 3;
    d.PlanarConfig = 1;
    d.ImageStart = 1234;
    d.LittleEndian = 1;
    d.BitsAllocated = d.BitsStored = 8;
    d.ImageBytes = 5555;
    d.PatientIDNumber = 42;
    d.EchoNumber = 2;
    d.WindowWidth = 400;
    d.WindowCenter = 40;
    d.GELineTable = d.PatientNamePos = d.StudyDatePos = 11;
    d.MinPixelValue = -5;
    d.MaxPixelValue = 500;
    d.FrameTime = 33;
    d.PaletteRedOffset = d.PaletteGreenOffset = d.PaletteBlueOffset = 100;
    d.PaletteRedBytes = d.PaletteGreenBytes = d.PaletteBlueBytes = 200;
    d.CursorX = d.CursorY = 10;
    d.RowsCopy = d.ColumnsCopy = 7;
    d.PaddingValue = -2000;
    d.AspectX100 = 25;
    d.AspectY100 = 50;
    // Every listed string member gets the same text through a pointer; a member left out of this
    // list would keep its default and could not show a missed reset.
    for (std::string* s : {&d.AcquisitionTime, &d.AcquisitionDate, &d.ImageTime, &d.NumberOfFramesText,
                           &d.ImageType, &d.ImageDate, &d.PatientID, &d.AccessionNumber,
                           &d.ManufacturerModel, &d.ImageComments, &d.PatientBirthDate, &d.PatientSex,
                           &d.PatientAge, &d.StudyDate, &d.SeriesDate, &d.StudyTime, &d.SeriesTime,
                           &d.Modality, &d.SeriesInstanceUID, &d.StudyInstanceUID, &d.SOPInstanceUID,
                           &d.SOPClassUID, &d.BodyPart, &d.PatientPosition, &d.StudyID, &d.ImagePosition,
                           &d.ImagePositionPatient, &d.PatientOrientation, &d.ImageOrientationPatient,
                           &d.AdmittingDiagnosis, &d.FrameOfReferenceUID, &d.InstitutionName,
                           &d.SliceThicknessText, &d.ProtocolName, &d.SliceLocationText,
                           &d.ImagerPixelSpacingText, &d.TransferSyntaxUID, &d.ViewPosition,
                           &d.Manufacturer, &d.ContrastAgent, &d.BodyPartThickness, &d.AreaDoseProduct,
                           &d.ExposureTime, &d.LossyCompression, &d.PatientName, &d.ReferringPhysician,
                           &d.PerformingPhysician, &d.StudyDescription, &d.SeriesDescription,
                           &d.PixelSpacingText, &d.ShutterShape})
        *s = "previous";
    d.Sensitivity = 1.5;
    d.SpacingKnown = d.IsSR = true;
    d.LastOverlay = 3;
    // Fills every element of each overlay array with 8, a value the defaults do not hold, so a
    // slot such as index 15 can be checked after the reset.
    for (auto* a : {&d.OverlayRows, &d.OverlayColumns, &d.OverlayBitsAllocated, &d.OverlayBitPosition,
                    &d.OverlayOriginX, &d.OverlayOriginY, &d.OverlayDataBytes})
        a->fill(8);
    d.ShutterRect = {1, 2, 3, 4};
    d.ShutterCenter = {5, 6};
    d.ShutterRadius = 7;
    d.EncapsulatedRLE = true;
    d.GEGenesisParameter = 3;
    return d;
}

TEST(DICOMdata, DefaultsResetEveryFieldButTheKeptOnes) {
    const DICOMdata before = FilledRecord();
    // The reset works on a copy, so before still holds the previous values that the kept fields
    // are compared against.
    DICOMdata d = before;
    DICOMdataDefaults(d);

    // The kept fields carry the previous image's values.
    DICOMdata expected;
    expected.Signed = before.Signed;
    expected.ImageBytes = before.ImageBytes;
    expected.EchoNumber = before.EchoNumber;
    expected.AspectX100 = before.AspectX100;
    expected.AspectY100 = before.AspectY100;
    expected.ImageType = before.ImageType;
    expected.SeriesInstanceUID = before.SeriesInstanceUID;
    expected.SOPClassUID = before.SOPClassUID;
    expected.ImagePosition = before.ImagePosition;
    expected.ImagePositionPatient = before.ImagePositionPatient;
    expected.FrameOfReferenceUID = before.FrameOfReferenceUID;
    expected.SliceThicknessText = before.SliceThicknessText;
    expected.ViewPosition = before.ViewPosition;
    expected.Manufacturer = before.Manufacturer;
    EXPECT_EQ(d, expected);

    // The default column, spelled out.
    EXPECT_EQ(d.Columns, 1);
    EXPECT_EQ(d.Frames, 1);
    EXPECT_EQ(d.SpacingX, 1.0);
    EXPECT_EQ(d.RescaleSlope, 1.0f);
    EXPECT_EQ(d.SliceOrder, 2);
    EXPECT_EQ(d.Photometric, 2);
    EXPECT_EQ(d.BitsAllocated, 16);
    EXPECT_EQ(d.LittleEndian, 0);  // until a reader sets it
    EXPECT_EQ(d.WindowWidth, 0);
    // A cursor of -1 and a LastOverlay of -1 are what the reset leaves. The header reader tests
    // also expect LastOverlay -1 for a file with no overlay plane.
    EXPECT_EQ(d.CursorX, -1);
    EXPECT_EQ(d.LastOverlay, -1);
    EXPECT_EQ(d.PatientID, "NO ID");
    EXPECT_EQ(d.PatientSex, "O");
    EXPECT_EQ(d.StudyInstanceUID, "666");
    EXPECT_EQ(d.SOPInstanceUID, "666");
    EXPECT_EQ(d.StudyID, "0001");
    EXPECT_EQ(d.SliceLocationText, "0");
    EXPECT_EQ(d.TransferSyntaxUID, "unknown");
    EXPECT_EQ(d.BodyPartThickness, "0");
    EXPECT_EQ(d.AreaDoseProduct, "0");
    EXPECT_EQ(d.ExposureTime, "0");
    EXPECT_EQ(d.PatientName, "NO NAME");
    // Index 15 is the sixteenth overlay slot, the last one the reader fills; it held 8 in the
    // filled record.
    EXPECT_EQ(d.OverlayOriginX[15], 0);
    EXPECT_EQ(d.ShutterRect, DICOMShutterRect{});
    EXPECT_EQ(d.ShutterCenter, DICOMShutterCenter{});
}

TEST(DICOMdata, CopiesAreIndependentAcrossThreads) {
    DICOMdata a = FilledRecord();
    // b is a copy. The worker touches only b and is joined before any check, so the expectations
    // test that the data is independent, not how the threads are timed.
    DICOMdata b = a;
    std::thread t([&b] {
        b.PatientName = "changed on a worker";
        b.OverlayRows[0] = 1;
        // The reset runs after the edits, so it must overwrite the name the worker has just set.
        DICOMdataDefaults(b);
    });
    t.join();
    EXPECT_EQ(a.PatientName, "previous");
    EXPECT_EQ(a.OverlayRows[0], 8);
    EXPECT_EQ(b.PatientName, "NO NAME");
    // Whole-record equality checks that every field of a, the overlay arrays included, is still as
    // FilledRecord builds it.
    EXPECT_EQ(a, FilledRecord());
}

}  // namespace
}  // namespace vex
