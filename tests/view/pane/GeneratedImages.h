#pragma once
// Small DICOM objects of the shapes real ones have, written as files, and everything the pane
// should show of them computed apart from the pane.
//
// Images: square and not, one frame and many (12, so a frame grid spreads), signed, unsigned
// with the CT intercept of -1024, a rescale slope of 2, 8-bit grey, MONOCHROME1 without a
// window, colour, without SOP Instance UID, one whose last frame is missing, pixels of 0.5 by
// 2.0 mm, a pixel aspect ratio of 2:1. Each sample is a plane in x, y and the frame, plus, on some
// images, a small pattern off the plane (so filters and exact resampling show): a turn at any
// angle, which interpolates linearly, keeps the plane's value at the turned position.
// Documents: a structured report and an encapsulated PDF, shown between images.

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <fstream>
#include <string>
#include <vector>

#include "tests/view/image/HeaderBuilder.h"

namespace vex::test {

enum class TGenKind : uint8_t { Image, Report, Pdf };

struct TGenImage {
    const char* Name = "";
    TGenKind Kind = TGenKind::Image;
    int32_t Columns = 0, Rows = 0, Frames = 1;
    int32_t StoredFrames = 1;  // frames whose bytes the file holds
    bool Colour = false;
    int32_t Bits = 16;         // bits allocated of a grey image: 8 or 16 (12 stored when unsigned)
    bool Signed = false;
    bool Mono1 = false;        // MONOCHROME1: the darkest value is white
    int32_t Slope = 1;
    int32_t Intercept = 0;
    bool Window = true;        // the file recommends a window over its values
    bool HasUid = true;
    const char* SopClass = "1.2.840.10008.5.1.4.1.1.4";
    const char* Modality = "MR";
    const char* Patient = "";  // as stored
    const char* Shown = "";    // as the corner text writes it
    const char* Id = "";
    const char* Sex = "";
    const char* Birth = "";    // DA
    int32_t Series = 0, Instance = 1;
    // The plane: base + kx x + ky y + kf (frame - 1), plus Texture ((x + 2 y + frame) mod 3) off
    // it (grey); colour images have fixed planes per channel.
    int32_t Base = 0, Kx = 0, Ky = 0, Kf = 0;
    int32_t Texture = 0;
    const char* PixelSpacing = "";  // (0028,0030): row spacing \ column spacing, mm
    const char* Aspect = "";        // (0028,0034): vertical \ horizontal
    const char* Orientation = "";   // (0020,0020): the directions of the rows and the columns
    int32_t FrameTime = 0;          // ms
    const char* Description = "";   // (0008,103E)
    const char* SliceLocation = ""; // (0020,1041)
    const char* Thickness = "";     // (0018,0050)
    int32_t Kvp = 0, TubeCurrent = 0, RepetitionTime = 0, EchoTime = 0;
    const char* BodyPart = "";
    const char* Position = "";      // (0018,5100)
    const char* CreationTime = "101603";  // (0008,0013): the corner text shows the study time with it

    bool IsImage() const { return Kind == TGenKind::Image; }
    bool FrameMissing(int32_t frame) const { return frame > StoredFrames; }
    int32_t PatternAt(int32_t x, int32_t y, int32_t frame) const { return Texture * ((x + 2 * y + frame) % 3); }
    // The stored value of sample (x, y) of `frame` (1-based), channel c of a colour image.
    int32_t Stored(int32_t x, int32_t y, int32_t frame, int c = 0) const {
        if (Colour) {
            if (c == 0) return 5 * x + 40 * (frame - 1);
            if (c == 1) return 9 * y;
            return 3 * x + 2 * y;
        }
        return Base + Kx * x + Ky * y + Kf * (frame - 1) + PatternAt(x, y, frame);
    }
    double ModalityValue(double stored) const { return stored * Slope + Intercept; }
    // The plane's value (modality value of a grey image) at a position between samples; the
    // pattern is left out.
    double Value(double x, double y, int32_t frame, int c = 0) const {
        if (Colour) {
            if (c == 0) return 5 * x + 40.0 * (frame - 1);
            if (c == 1) return 9 * y;
            return 3 * x + 2 * y;
        }
        return ModalityValue(Base + Kx * x + Ky * y + Kf * (frame - 1.0));
    }
    // The smallest and largest modality value of the frames the file holds (or of one frame).
    void ValueRange(double& lo, double& hi, int32_t onlyFrame = 0) const {
        lo = 1e300, hi = -1e300;
        for (int32_t f = onlyFrame ? onlyFrame : 1; f <= (onlyFrame ? onlyFrame : StoredFrames); ++f)
            for (int32_t y = 0; y < Rows; ++y)
                for (int32_t x = 0; x < Columns; ++x) {
                    const double v = ModalityValue(Stored(x, y, f));
                    lo = std::min(lo, v);
                    hi = std::max(hi, v);
                }
    }
    // The window the file recommends (width, centre), over all its values.
    void FileWindow(double& width, double& center) const {
        double lo = 0, hi = 0;
        ValueRange(lo, hi);
        center = static_cast<double>(std::lround((lo + hi) / 2));
        width = static_cast<double>(std::lround(hi - lo + 2));
    }
    // The spacing in mm between columns (x) and between rows (y); 0 when the file gives none.
    double SpacingX() const { return SpacingPart(1); }
    double SpacingY() const { return SpacingPart(0); }
    double SpacingPart(int k) const {
        const std::string s = PixelSpacing;
        const size_t sep = s.find('\\');
        if (sep == std::string::npos) return 0;
        return std::stod(k == 0 ? s.substr(0, sep) : s.substr(sep + 1));
    }
    std::string Uid() const {
        return HasUid ? std::string("1.2.826.0.1.3680043.9.7433.29.") + std::to_string(Series) : std::string();
    }
    std::string SeriesUid() const { return "1.2.826.0.1.3680043.9.7433.29.9." + std::to_string(Series); }
};

// Study values every object shares.
inline constexpr const char* kGenStudyDate = "20240102";
inline constexpr const char* kGenStudyTime = "101530";
inline constexpr const char* kGenAccession = "ACC42";
inline constexpr const char* kGenInstitution = "General Hospital";
inline constexpr const char* kGenReferring = "Doe^John";
inline constexpr const char* kGenPerforming = "Roe^Jane";

inline const std::vector<TGenImage>& GeneratedImages() {
    static const std::vector<TGenImage> images = [] {
        std::vector<TGenImage> v;
        auto add = [&](TGenImage g) { v.push_back(g); };
        add({.Name = "square_signed", .Columns = 48, .Rows = 48, .Signed = true, .Patient = "Square^Signe",
             .Shown = "Square, Signe", .Id = "PS001", .Sex = "F", .Birth = "19700506", .Series = 101, .Instance = 7,
             .Base = -700, .Kx = 11, .Ky = 5, .Orientation = "L\\P", .Description = "AX T1", .Thickness = "3", .RepetitionTime = 500,
             .EchoTime = 15});
        add({.Name = "wide_ct", .Columns = 64, .Rows = 32, .Frames = 4, .StoredFrames = 4, .Intercept = -1024,
             .SopClass = "1.2.840.10008.5.1.4.1.1.2", .Modality = "CT", .Patient = "Wide^Ct", .Shown = "Wide, Ct",
             .Id = "PW002", .Series = 102, .Instance = 20, .Base = 100, .Kx = 9, .Ky = 7, .Kf = 80,
             .Orientation = "L\\P", .SliceLocation = "-12.5", .Thickness = "5", .Kvp = 120, .TubeCurrent = 200,
             .Position = "HFS"});
        add({.Name = "tall_signed", .Columns = 24, .Rows = 40, .Frames = 3, .StoredFrames = 3, .Signed = true,
             .Patient = "Tall^Signe", .Shown = "Tall, Signe", .Id = "PT003", .Series = 103, .Instance = 1, .Base = -300,
             .Kx = 13, .Ky = 6, .Kf = 70, .Orientation = "P\\F", .Thickness = "3"});
        add({.Name = "colour", .Columns = 40, .Rows = 24, .Frames = 2, .StoredFrames = 2, .Colour = true,
             .SopClass = "1.2.840.10008.5.1.4.1.1.7", .Modality = "OT", .Patient = "Colour^Rgb", .Shown = "Colour, Rgb",
             .Id = "PC004", .Series = 104, .Instance = 3});
        add({.Name = "no_uid", .Columns = 32, .Rows = 48, .Frames = 2, .StoredFrames = 2, .Intercept = -1024,
             .HasUid = false, .SopClass = "1.2.840.10008.5.1.4.1.1.2", .Modality = "CT", .Patient = "Nouid^Ct",
             .Shown = "Nouid, Ct", .Id = "PN005", .Series = 105, .Instance = 11, .Base = 300, .Kx = 8, .Ky = 4, .Kf = 90,
             .Thickness = "1.5", .CreationTime = ""});
        add({.Name = "missing_frame", .Columns = 32, .Rows = 32, .Frames = 3, .StoredFrames = 2, .Patient = "Missing^Frame",
             .Shown = "Missing, Frame", .Id = "PM006", .Series = 106, .Instance = 1, .Base = 50, .Kx = 10, .Ky = 9,
             .Kf = 100, .Thickness = "3"});
        add({.Name = "spaced_mr", .Columns = 40, .Rows = 30, .Frames = 2, .StoredFrames = 2, .Patient = "Spaced^Mr",
             .Shown = "Spaced, Mr", .Id = "PS007", .Sex = "M", .Birth = "19551224", .Series = 107, .Instance = 4,
             .Base = 120, .Kx = 12, .Ky = 10, .Kf = 60, .Texture = 6, .PixelSpacing = "2.0\\0.5", .Orientation = "L\\P",
             .Description = "COR T2", .SliceLocation = "33", .Thickness = "4", .RepetitionTime = 3000, .EchoTime = 90,
             .BodyPart = "KNEE"});
        add({.Name = "aspect_cr", .Columns = 40, .Rows = 20, .SopClass = "1.2.840.10008.5.1.4.1.1.1", .Modality = "CR",
             .Patient = "Aspect^Cr", .Shown = "Aspect, Cr", .Id = "PA008", .Series = 108, .Instance = 2,
             .Base = 400, .Kx = 15, .Ky = 20, .Aspect = "2\\1", .Orientation = "L\\F", .BodyPart = "HAND"});
        add({.Name = "slope_ct", .Columns = 36, .Rows = 28, .Frames = 3, .StoredFrames = 3, .Slope = 2, .Intercept = -1024,
             .SopClass = "1.2.840.10008.5.1.4.1.1.2", .Modality = "CT", .Patient = "Slope^Ct", .Shown = "Slope, Ct",
             .Id = "PL009", .Series = 109, .Instance = 30, .Base = 200, .Kx = 8, .Ky = 6, .Kf = 300, .Texture = 5,
             .PixelSpacing = "0.7\\0.7", .Orientation = "R\\A", .Thickness = "2.5", .Kvp = 100, .TubeCurrent = 80,
             .Position = "FFS"});
        add({.Name = "mono1_cr", .Columns = 32, .Rows = 24, .Mono1 = true, .Window = false,
             .SopClass = "1.2.840.10008.5.1.4.1.1.1", .Modality = "CR", .Patient = "Inverse^Cr", .Shown = "Inverse, Cr",
             .Id = "PI010", .Series = 110, .Instance = 1, .Base = 500, .Kx = 21, .Ky = 17, .Texture = 4,
             .PixelSpacing = "0.25\\0.25", .Orientation = "A\\F"});
        add({.Name = "grey8", .Columns = 40, .Rows = 30, .Frames = 2, .StoredFrames = 2, .Bits = 8,
             .SopClass = "1.2.840.10008.5.1.4.1.1.7", .Modality = "OT", .Patient = "Grey^Eight", .Shown = "Grey, Eight",
             .Id = "PG011", .Series = 111, .Instance = 9, .Base = 10, .Kx = 2, .Ky = 3, .Kf = 20, .Texture = 7,
             .Description = "SCAN"});
        add({.Name = "cine12", .Columns = 24, .Rows = 20, .Frames = 12, .StoredFrames = 12, .Patient = "Cine^Twelve",
             .Shown = "Cine, Twelve", .Id = "PK012", .Series = 112, .Instance = 5, .Base = 100, .Kx = 9, .Ky = 7,
             .Kf = 150, .Orientation = "L\\F", .FrameTime = 40, .Description = "CINE SAX", .Thickness = "8"});
        add({.Name = "report", .Kind = TGenKind::Report, .SopClass = "1.2.840.10008.5.1.4.1.1.88.11", .Modality = "SR",
             .Patient = "Report^Text", .Shown = "Report, Text", .Id = "PR013", .Series = 113});
        add({.Name = "pdf", .Kind = TGenKind::Pdf, .SopClass = "1.2.840.10008.5.1.4.1.1.104.1", .Modality = "DOC",
             .Patient = "Pdf^Document", .Shown = "Pdf, Document", .Id = "PD014", .Series = 114});
        return v;
    }();
    return images;
}

// A small one-page PDF document.
inline std::string GeneratedPdf() {
    return "%PDF-1.4\n1 0 obj<</Type/Catalog/Pages 2 0 R>>endobj\n2 0 obj<</Type/Pages/Kids[3 0 R]/Count 1>>endobj\n"
           "3 0 obj<</Type/Page/Parent 2 0 R/MediaBox[0 0 200 200]>>endobj\ntrailer<</Root 1 0 R>>\n%%EOF\n";
}

// The file's bytes: explicit VR little endian, native pixel data (or the report's content tree, or
// the PDF document).
inline std::vector<uint8_t> GeneratedImageBytes(const TGenImage& g) {
    DicomBytes b;
    b.Part10("1.2.840.10008.1.2.1");
    auto text = [&](uint16_t gr, uint16_t el, const char* vr, const std::string& v) {
        if (!v.empty()) b.Text(gr, el, vr, v);
    };
    auto item = [&](auto&& body) {
        b.Header(0xFFFE, 0xE000, "", 0xFFFFFFFF);
        body();
        b.Header(0xFFFE, 0xE00D, "", 0);
    };
    auto sequence = [&](uint16_t gr, uint16_t el, auto&& items) {
        b.Header(gr, el, "SQ", 0xFFFFFFFF);
        items();
        b.Header(0xFFFE, 0xE0DD, "", 0);
    };
    auto code = [&](const char* value, const char* scheme, const char* meaning) {
        text(0x0008, 0x0100, "SH", value);
        text(0x0008, 0x0102, "SH", scheme);
        text(0x0008, 0x0104, "LO", meaning);
    };
    text(0x0008, 0x0016, "UI", g.SopClass);
    if (g.HasUid) text(0x0008, 0x0018, "UI", g.Uid());
    text(0x0008, 0x0013, "TM", g.CreationTime);
    text(0x0008, 0x0020, "DA", kGenStudyDate);
    text(0x0008, 0x0023, "DA", kGenStudyDate);
    text(0x0008, 0x0030, "TM", kGenStudyTime);
    text(0x0008, 0x0033, "TM", "101602");
    text(0x0008, 0x0050, "SH", kGenAccession);
    text(0x0008, 0x0060, "CS", g.Modality);
    text(0x0008, 0x0080, "LO", kGenInstitution);
    text(0x0008, 0x0090, "PN", kGenReferring);
    text(0x0008, 0x103E, "LO", g.Description);
    text(0x0008, 0x1050, "PN", kGenPerforming);
    text(0x0010, 0x0010, "PN", g.Patient);
    text(0x0010, 0x0020, "LO", g.Id);
    text(0x0010, 0x0030, "DA", g.Birth);
    text(0x0010, 0x0040, "CS", g.Sex);
    text(0x0018, 0x0015, "CS", g.BodyPart);
    text(0x0018, 0x0050, "DS", g.Thickness);
    if (g.Kvp) text(0x0018, 0x0060, "DS", std::to_string(g.Kvp));
    if (g.RepetitionTime) text(0x0018, 0x0080, "DS", std::to_string(g.RepetitionTime));
    if (g.EchoTime) text(0x0018, 0x0081, "DS", std::to_string(g.EchoTime));
    if (g.FrameTime) text(0x0018, 0x1063, "DS", std::to_string(g.FrameTime));
    if (g.TubeCurrent) text(0x0018, 0x1151, "IS", std::to_string(g.TubeCurrent));
    text(0x0018, 0x5100, "CS", g.Position);
    text(0x0020, 0x000D, "UI", "1.2.826.0.1.3680043.9.7433.29");
    text(0x0020, 0x000E, "UI", g.SeriesUid());
    text(0x0020, 0x0011, "IS", std::to_string(g.Series));
    text(0x0020, 0x0013, "IS", std::to_string(g.Instance));
    text(0x0020, 0x0020, "CS", g.Orientation);
    text(0x0020, 0x1041, "DS", g.SliceLocation);
    if (g.Kind == TGenKind::Report) {
        // A text report: one container holding one finding.
        text(0x0040, 0xA040, "CS", "CONTAINER");
        sequence(0x0040, 0xA043, [&] { item([&] { code("11528-7", "LN", "Radiology Report"); }); });
        text(0x0040, 0xA050, "CS", "SEPARATE");
        text(0x0040, 0xA491, "CS", "COMPLETE");
        text(0x0040, 0xA493, "CS", "UNVERIFIED");
        sequence(0x0040, 0xA730, [&] {
            item([&] {
                text(0x0040, 0xA010, "CS", "CONTAINS");
                text(0x0040, 0xA040, "CS", "TEXT");
                sequence(0x0040, 0xA043, [&] { item([&] { code("121071", "DCM", "Finding"); }); });
                text(0x0040, 0xA160, "UT", "No focal finding.");
            });
        });
        return b.bytes;
    }
    if (g.Kind == TGenKind::Pdf) {
        text(0x0028, 0x0301, "CS", "NO");
        text(0x0042, 0x0010, "ST", "Referral");
        std::string pdf = GeneratedPdf();
        if (pdf.size() % 2) pdf.push_back('\0');
        b.Value(0x0042, 0x0011, "OB", pdf);
        text(0x0042, 0x0012, "LO", "application/pdf");
        return b.bytes;
    }
    b.US(0x0028, 0x0002, g.Colour ? 3 : 1);
    text(0x0028, 0x0004, "CS", g.Colour ? "RGB" : g.Mono1 ? "MONOCHROME1" : "MONOCHROME2");
    if (g.Colour) b.US(0x0028, 0x0006, 0);
    if (g.Frames > 1) text(0x0028, 0x0008, "IS", std::to_string(g.Frames));
    b.US(0x0028, 0x0010, static_cast<uint16_t>(g.Rows));
    b.US(0x0028, 0x0011, static_cast<uint16_t>(g.Columns));
    text(0x0028, 0x0030, "DS", g.PixelSpacing);
    text(0x0028, 0x0034, "IS", g.Aspect);
    const int bits = g.Colour ? 8 : g.Bits, stored = g.Colour || g.Bits == 8 ? 8 : g.Signed ? 16 : 12;
    b.US(0x0028, 0x0100, static_cast<uint16_t>(bits));
    b.US(0x0028, 0x0101, static_cast<uint16_t>(stored));
    b.US(0x0028, 0x0102, static_cast<uint16_t>(stored - 1));
    b.US(0x0028, 0x0103, g.Signed ? 1 : 0);
    if (!g.Colour) {
        if (g.Window) {
            double width = 0, center = 0;
            g.FileWindow(width, center);
            text(0x0028, 0x1050, "DS", std::to_string(static_cast<int>(center)));
            text(0x0028, 0x1051, "DS", std::to_string(static_cast<int>(width)));
        }
        text(0x0028, 0x1052, "DS", std::to_string(g.Intercept));
        text(0x0028, 0x1053, "DS", std::to_string(g.Slope));
    }
    std::string pixels;
    for (int32_t f = 1; f <= g.StoredFrames; ++f)
        for (int32_t y = 0; y < g.Rows; ++y)
            for (int32_t x = 0; x < g.Columns; ++x) {
                if (g.Colour) {
                    for (int c = 0; c < 3; ++c) pixels.push_back(static_cast<char>(g.Stored(x, y, f, c)));
                } else if (g.Bits == 8) {
                    pixels.push_back(static_cast<char>(g.Stored(x, y, f)));
                } else {
                    const uint16_t v = static_cast<uint16_t>(g.Stored(x, y, f));
                    pixels.push_back(static_cast<char>(v & 0xFF));
                    pixels.push_back(static_cast<char>(v >> 8));
                }
            }
    if (pixels.size() % 2) pixels.push_back('\0');
    b.Value(0x7FE0, 0x0010, g.Colour || g.Bits == 8 ? "OB" : "OW", pixels);
    return b.bytes;
}

// Writes every object into `folder` (with its trailing separator); the paths in table order.
inline std::vector<std::string> WriteGeneratedImages(const std::string& folder) {
    std::vector<std::string> paths;
    for (const TGenImage& g : GeneratedImages()) {
        paths.push_back(folder + g.Name + ".dcm");
        const std::vector<uint8_t> bytes = GeneratedImageBytes(g);
        std::ofstream(paths.back(), std::ios::binary)
            .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    }
    return paths;
}

// DICOM's linear VOI function onto 0..255 (halves to even, as everywhere in the viewer).
inline int VoiLinear(double x, double c, double w) {
    w = std::max(w, 1.0);
    if (x <= c - 0.5 - (w - 1) / 2) return 0;
    if (x > c - 0.5 + (w - 1) / 2) return 255;
    return static_cast<int>(std::nearbyint(((x - (c - 0.5)) / (w - 1) + 0.5) * 255));
}

}  // namespace vex::test
