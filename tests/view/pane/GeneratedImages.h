#pragma once
// Small DICOM objects of the shapes real ones have, written as files, and everything the pane
// should show of them computed apart from the pane.
//
// Images: square and not, one frame and many (12, so a frame grid spreads), signed, unsigned
// with the CT intercept of -1024, a rescale slope of 2, 8-bit grey, MONOCHROME1 without a
// window and of 8 bits with one, colour, without SOP Instance UID, one whose last frame is
// missing, pixels of 0.5 by 2.0 mm without an aspect tag, a pixel aspect ratio of 2:1 with its
// spacing, palette colour (8-bit entries held in words, 16-bit entries, a segmented palette), RGB
// of 16 bits allocated and 12 stored under set high bits, 1-bit frames that start inside a byte,
// lossless JPEG frames whose last one is a smaller edge tile, an enhanced MR and CT whose frames
// carry their own rescale, pixel spacing and position in functional groups, windows shown
// through the VOI LUT Functions SIGMOID and LINEAR_EXACT, an overlay plane burnt in, a grey
// image with a supplemental palette. Each sample is a plane in x, y and the frame, plus, on some
// images, a small pattern off the plane (so filters and exact resampling show): a turn at any
// angle, which interpolates linearly, keeps the plane's value at the turned position. A
// palette's colours are its entries as the file holds them, expanded here.
// Documents: a structured report and an encapsulated PDF, shown between images.

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <fstream>
#include <string>
#include <vector>

#include "tests/view/image/HeaderBuilder.h"
#include "tests/view/image/LosslessJpegEncoder.h"

namespace vex::test {

enum class TGenKind : uint8_t { Image, Report, Pdf };
// How a palette image's tables are stored: 8-bit entries one a word, 16-bit entries, or 16-bit
// entries as segmented data only.
enum class TGenPalette : uint8_t { None, Words8, Entries16, Segmented };

// A segmented palette's words expanded to its entries: discrete runs and linear ramps from the
// last entry, each ramp entry y0 + (y1 - y0) k / n rounded half to even in exact integers.
inline std::vector<int32_t> ExpandSegmented(const std::vector<uint16_t>& words) {
    std::vector<int32_t> out;
    for (size_t i = 0; i + 1 < words.size();) {
        const int op = words[i], n = words[i + 1];
        if (op == 0) {
            for (int k = 0; k < n && i + 2 + k < words.size(); ++k) out.push_back(words[i + 2 + static_cast<size_t>(k)]);
            i += 2 + static_cast<size_t>(n);
        } else {
            const int64_t y0 = out.empty() ? 0 : out.back(), y1 = words[i + 2];
            for (int64_t k = 1; k <= n; ++k) {
                const int64_t num = y0 * n + (y1 - y0) * k, q = num / n, r = num % n;
                out.push_back(static_cast<int32_t>(2 * r > n || (2 * r == n && q % 2 == 1) ? q + 1 : q));
            }
            i += 3;
        }
    }
    return out;
}

struct TGenImage {
    const char* Name = "";
    TGenKind Kind = TGenKind::Image;
    int32_t Columns = 0, Rows = 0, Frames = 1;
    int32_t StoredFrames = 1;  // frames whose bytes the file holds
    bool Colour = false;
    int32_t Bits = 16;         // bits allocated of a grey image: 1, 8 or 16 (12 stored when unsigned);
                               // of an RGB image 12: 16 allocated, 12 stored (else 8)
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
    // A palette image: the plane is the index into the palette; each channel shows the entry
    // (an entry of 16 bits by its high byte).
    TGenPalette Palette = TGenPalette::None;
    // Lossless JPEG frames (first-order prediction) of 12 bits, encapsulated; the last frame's
    // stream is EdgeColumns x EdgeRows, smaller than the frame: it lies top-left, the rest black.
    bool Jpeg = false;
    int32_t EdgeColumns = 0, EdgeRows = 0;
    // A list of files ("a*b*c"), one a frame, each a single-frame object of its own (its own
    // UID and instance number) with a rescale of its own: file k (from 1) has the slope
    // Slope + SlopeStep (k - 1) and the intercept Intercept + InterceptStep (k - 1).
    int32_t ListFiles = 0, SlopeStep = 0, InterceptStep = 0;
    // An enhanced MR or CT (by SopClass): each frame carries its own values in its functional
    // groups: frame k (from 1) the rescale Slope + SlopeStep (k - 1), Intercept + InterceptStep
    // (k - 1), the pixel spacing PixelSpacing grown by SpacingStepPct percent a frame (the pixel's
    // shape stays), and a position FramePitch mm further along the normal; the window is shared.
    bool Enhanced = false;
    int32_t SpacingStepPct = 0, FramePitch = 0;
    // (0028,1056): the VOI LUT Function every grey window is shown through ("" LINEAR).
    const char* VoiFunction = "";
    // An overlay plane in group 6000 over the whole image, from its Overlay Data: set on a
    // diagonal and on column 3 (OverlayAt). The viewer burns it in above every stored value.
    bool Overlay = false;
    bool OverlayAt(int32_t x, int32_t y) const { return Overlay && (x == y || x == 3); }
    // A supplemental palette beside MONOCHROME2 (16-bit entries): stored values from SuppFirst
    // on, 64 of them, show the palette's colour as it is; every other value its grey.
    int32_t SuppFirst = -1;
    bool SupplementalHolds(int64_t stored) const { return SuppFirst >= 0 && stored >= SuppFirst && stored < SuppFirst + 64; }
    static int32_t SupplementalColour(int64_t entry, int c) {
        return c == 0 ? static_cast<int32_t>(4 * entry) : c == 1 ? static_cast<int32_t>(255 - 4 * entry) : 128;
    }

    bool IsImage() const { return Kind == TGenKind::Image; }
    bool FrameMissing(int32_t frame) const { return frame > StoredFrames; }
    int32_t PatternAt(int32_t x, int32_t y, int32_t frame) const { return Texture * ((x + 2 * y + frame) % 3); }
    // The samples follow the plane, so a turn's interpolation can be checked against it.
    bool Planar() const {
        return Texture == 0 && Palette == TGenPalette::None && Bits != 1 && EdgeColumns == 0 && SuppFirst < 0;
    }
    // The value of sample (x, y) of `frame` (1-based) as shown before any window: the stored grey
    // value, the 8 bits a colour channel c shows (a palette's entry, a deep sample's highest 8).
    int32_t Stored(int32_t x, int32_t y, int32_t frame, int c = 0) const {
        if (Palette != TGenPalette::None) {
            const std::vector<int32_t>& entries = PaletteEntries(c);
            const int32_t e = entries[static_cast<size_t>(PaletteIndex(x, y, frame))];
            return Palette == TGenPalette::Words8 ? e : e >> 8;
        }
        if (Colour) {
            if (c == 0) return 5 * x + 40 * (frame - 1);
            if (c == 1) return 9 * y;
            return 3 * x + 2 * y;
        }
        // Black and white squares of three pixels that move with the frame; the viewer holds a
        // set bit as 255.
        if (Bits == 1) return ((x / 3 + y / 3 + frame) & 1) * 255;
        if (EdgeColumns > 0 && frame == Frames && (x >= EdgeColumns || y >= EdgeRows)) return 0;
        return Base + Kx * x + Ky * y + Kf * (frame - 1) + PatternAt(x, y, frame);
    }
    // The sample as the file holds it: a palette's index; a deep colour sample of 12 bits stored
    // with its 8 shown bits on top, other bits below and the unused high bits set.
    int32_t FileSample(int32_t x, int32_t y, int32_t frame, int c = 0) const {
        if (Palette != TGenPalette::None) return PaletteIndex(x, y, frame);
        if (Colour && Bits == 12) return (Stored(x, y, frame, c) << 4 | ((x + 3 * y + c) & 15)) | 0xF000;
        return Stored(x, y, frame, c);
    }
    int32_t PaletteIndex(int32_t x, int32_t y, int32_t frame) const { return (Base + Kx * x + Ky * y + Kf * (frame - 1)) & 255; }
    // The palette's table of channel c as the file holds it (256 entries, or segmented words).
    std::vector<uint16_t> PaletteWords(int c) const {
        std::vector<uint16_t> w;
        if (Palette == TGenPalette::Segmented) {
            // Three discrete entries, a ramp up over 100 entries with halves to round, a ramp down
            // over the other 153.
            const uint16_t a = static_cast<uint16_t>(1000 + c), top = static_cast<uint16_t>(65450 + c);
            w = {0, 3, static_cast<uint16_t>(60000 - 9000 * c), static_cast<uint16_t>(300 * c), a, 1, 100, top,
                 1, 153, static_cast<uint16_t>(7 + 21000 * c)};
            return w;
        }
        for (int i = 0; i < 256; ++i) {
            const int v = c == 0 ? (i * 5) % 256 : c == 1 ? 255 - i : (i * i) >> 8;
            // 16-bit entries carry a low byte of their own, which shows nothing.
            w.push_back(static_cast<uint16_t>(Palette == TGenPalette::Words8 ? v : v << 8 | ((i * 37 + c) & 255)));
        }
        return w;
    }
    const std::vector<int32_t>& PaletteEntries(int c) const {
        std::vector<int32_t>& entries = PaletteCache[static_cast<size_t>(c)];
        if (entries.empty()) {
            const std::vector<uint16_t> w = PaletteWords(c);
            entries = Palette == TGenPalette::Segmented ? ExpandSegmented(w) : std::vector<int32_t>(w.begin(), w.end());
        }
        return entries;
    }
    mutable std::array<std::vector<int32_t>, 3> PaletteCache{};  // the expanded tables, once
    // Frames with values of their own: the files of a list, the frames of an enhanced object.
    bool OwnFrameValues() const { return ListFiles > 0 || Enhanced; }
    int32_t FileSlope(int32_t frame) const { return Slope + (OwnFrameValues() ? SlopeStep * (frame - 1) : 0); }
    int32_t FileIntercept(int32_t frame) const { return Intercept + (OwnFrameValues() ? InterceptStep * (frame - 1) : 0); }
    // The modality value of a stored value of `frame` (its file's rescale in a list).
    double ModalityValue(double stored, int32_t frame = 1) const { return stored * FileSlope(frame) + FileIntercept(frame); }
    // The plane's value (modality value of a grey image) at a position between samples; the
    // pattern is left out.
    double Value(double x, double y, int32_t frame, int c = 0) const {
        if (Colour) {
            if (c == 0) return 5 * x + 40.0 * (frame - 1);
            if (c == 1) return 9 * y;
            return 3 * x + 2 * y;
        }
        return ModalityValue(Base + Kx * x + Ky * y + Kf * (frame - 1.0), frame);
    }
    // The smallest and largest modality value of the frames the file holds (or of one frame).
    void ValueRange(double& lo, double& hi, int32_t onlyFrame = 0) const {
        lo = 1e300, hi = -1e300;
        for (int32_t f = onlyFrame ? onlyFrame : 1; f <= (onlyFrame ? onlyFrame : StoredFrames); ++f)
            for (int32_t y = 0; y < Rows; ++y)
                for (int32_t x = 0; x < Columns; ++x) {
                    const double v = ModalityValue(Stored(x, y, f), f);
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
    // The spacing in mm between columns (x) and between rows (y) of a frame; 0 when the file
    // gives none.
    double SpacingX(int32_t frame = 1) const { return SpacingPart(1, frame); }
    double SpacingY(int32_t frame = 1) const { return SpacingPart(0, frame); }
    double SpacingPart(int k, int32_t frame = 1) const {
        const std::string s = PixelSpacing;
        const size_t sep = s.find('\\');
        if (sep == std::string::npos) return 0;
        const double base = std::stod(k == 0 ? s.substr(0, sep) : s.substr(sep + 1));
        // As the file holds it: six decimals at most.
        return Enhanced ? std::round(base * (100 + SpacingStepPct * (frame - 1)) / 100.0 * 1e6) / 1e6 : base;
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
             .Base = 400, .Kx = 15, .Ky = 20, .PixelSpacing = "1.0\\0.5", .Aspect = "2\\1", .Orientation = "L\\F",
             .BodyPart = "HAND"});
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
        add({.Name = "palette_words8", .Columns = 30, .Rows = 20, .Colour = true, .Bits = 8, .SopClass = "1.2.840.10008.5.1.4.1.1.7",
             .Modality = "US", .Patient = "Palette^Words", .Shown = "Palette, Words", .Id = "PP015", .Series = 115,
             .Instance = 1, .Base = 10, .Kx = 5, .Ky = 4, .Orientation = "L\\F", .Palette = TGenPalette::Words8});
        add({.Name = "palette_entries16", .Columns = 24, .Rows = 20, .Colour = true, .Bits = 8,
             .SopClass = "1.2.840.10008.5.1.4.1.1.7", .Modality = "US", .Patient = "Palette^Sixteen",
             .Shown = "Palette, Sixteen", .Id = "PP016", .Series = 116, .Instance = 2, .Base = 3, .Kx = 7, .Ky = 3,
             .Palette = TGenPalette::Entries16});
        add({.Name = "palette_segmented", .Columns = 32, .Rows = 16, .Colour = true, .Bits = 8,
             .SopClass = "1.2.840.10008.5.1.4.1.1.7", .Modality = "US", .Patient = "Palette^Segments",
             .Shown = "Palette, Segments", .Id = "PP017", .Series = 117, .Instance = 3, .Base = 0, .Kx = 6, .Ky = 3,
             .Palette = TGenPalette::Segmented});
        add({.Name = "rgb12", .Columns = 40, .Rows = 24, .Frames = 2, .StoredFrames = 2, .Colour = true, .Bits = 12,
             .SopClass = "1.2.840.10008.5.1.4.1.1.7", .Modality = "OT", .Patient = "Deep^Colour", .Shown = "Deep, Colour",
             .Id = "PD018", .Series = 118, .Instance = 4, .Orientation = "L\\P"});
        add({.Name = "one_bit", .Columns = 25, .Rows = 19, .Frames = 3, .StoredFrames = 3, .Bits = 1, .Window = false,
             .SopClass = "1.2.840.10008.5.1.4.1.1.7", .Modality = "OT", .Patient = "One^Bit", .Shown = "One, Bit",
             .Id = "PB019", .Series = 119, .Instance = 6});
        add({.Name = "jpeg_edge", .Columns = 36, .Rows = 20, .Frames = 2, .StoredFrames = 2,
             .SopClass = "1.2.840.10008.5.1.4.1.1.7", .Modality = "OT", .Patient = "Jpeg^Edge", .Shown = "Jpeg, Edge",
             .Id = "PJ020", .Series = 120, .Instance = 8, .Base = 200, .Kx = 30, .Ky = 20, .Kf = 500, .Orientation = "R\\F",
             .Jpeg = true, .EdgeColumns = 29, .EdgeRows = 13});
        add({.Name = "mono1_grey8", .Columns = 28, .Rows = 22, .Frames = 2, .StoredFrames = 2, .Bits = 8, .Mono1 = true,
             .SopClass = "1.2.840.10008.5.1.4.1.1.7", .Modality = "OT", .Patient = "Inverse^Eight", .Shown = "Inverse, Eight",
             .Id = "PI021", .Series = 121, .Instance = 2, .Base = 20, .Kx = 3, .Ky = 4, .Kf = 30, .Texture = 5,
             .PixelSpacing = "0.25\\0.25"});
        add({.Name = "file_list", .Columns = 24, .Rows = 16, .Frames = 3, .StoredFrames = 3, .Window = false,
             .SopClass = "1.2.840.10008.5.1.4.1.1.7", .Modality = "OT", .Patient = "File^List", .Shown = "File, List",
             .Id = "PF022", .Sex = "M", .Birth = "19600229", .Series = 122, .Instance = 3, .Base = 300, .Kx = 10, .Ky = 12, .Kf = 100, .Orientation = "L\\P",
             .ListFiles = 3, .SlopeStep = 1, .InterceptStep = -100});
        add({.Name = "enhanced_mr", .Columns = 28, .Rows = 20, .Frames = 4, .StoredFrames = 4,
             .SopClass = "1.2.840.10008.5.1.4.1.1.4.1", .Patient = "Enhanced^Mr", .Shown = "Enhanced, Mr", .Id = "PE023",
             .Series = 123, .Instance = 1, .Base = 150, .Kx = 9, .Ky = 11, .Kf = 40, .Texture = 4, .PixelSpacing = "0.5\\0.5",
             .Orientation = "L\\P", .Description = "ENH T1", .SlopeStep = 1, .InterceptStep = -60,
             .Enhanced = true, .SpacingStepPct = 25, .FramePitch = 5});
        add({.Name = "enhanced_ct", .Columns = 24, .Rows = 18, .Frames = 3, .StoredFrames = 3, .Signed = true,
             .Intercept = -1024, .SopClass = "1.2.840.10008.5.1.4.1.1.2.1", .Modality = "CT", .Patient = "Enhanced^Ct",
             .Shown = "Enhanced, Ct", .Id = "PE024", .Series = 124, .Instance = 2, .Base = 900, .Kx = 13, .Ky = 7,
             .Kf = -150, .PixelSpacing = "0.8\\0.4", .Orientation = "R\\A", .Thickness = "2", .Kvp = 120,
             .SlopeStep = 1, .InterceptStep = 500, .Enhanced = true, .SpacingStepPct = 50, .FramePitch = 2});
        add({.Name = "sigmoid_mr", .Columns = 30, .Rows = 26, .Frames = 2, .StoredFrames = 2, .Patient = "Sigmoid^Mr",
             .Shown = "Sigmoid, Mr", .Id = "PV025", .Series = 125, .Instance = 3, .Base = 80, .Kx = 14, .Ky = 9, .Kf = 90,
             .Texture = 5, .Orientation = "L\\P", .Description = "SIG", .Thickness = "3", .VoiFunction = "SIGMOID"});
        add({.Name = "exact_ct", .Columns = 26, .Rows = 30, .Signed = true, .Intercept = -1024,
             .SopClass = "1.2.840.10008.5.1.4.1.1.2", .Modality = "CT", .Patient = "Exact^Ct", .Shown = "Exact, Ct",
             .Id = "PV026", .Series = 126, .Instance = 4, .Base = -200, .Kx = 17, .Ky = 12, .Texture = 3,
             .PixelSpacing = "0.6\\0.6", .Orientation = "R\\A", .Thickness = "1", .VoiFunction = "LINEAR_EXACT"});
        add({.Name = "overlay_mr", .Columns = 22, .Rows = 18, .Patient = "Overlay^Mr", .Shown = "Overlay, Mr",
             .Id = "PO027", .Series = 127, .Instance = 5, .Base = 300, .Kx = 16, .Ky = 13, .Texture = 6,
             .Orientation = "L\\F", .Description = "OVL", .Thickness = "4", .Overlay = true});
        add({.Name = "supplemental_mr", .Columns = 24, .Rows = 20, .Frames = 2, .StoredFrames = 2,
             .Patient = "Supplemental^Mr", .Shown = "Supplemental, Mr", .Id = "PS028", .Series = 128, .Instance = 6,
             .Base = 420, .Kx = 3, .Ky = 4, .Kf = 30, .Texture = 2, .Orientation = "L\\P", .Description = "PERF",
             .Thickness = "5", .SuppFirst = 480});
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
// the PDF document). `file`: which file of a list (from 1).
inline std::vector<uint8_t> GeneratedImageBytes(const TGenImage& g, int32_t file = 1) {
    const bool list = g.ListFiles > 0;
    const std::string uid = list ? g.Uid() + "." + std::to_string(file) : g.Uid();
    DicomBytes b;
    b.Part10(g.Jpeg ? "1.2.840.10008.1.2.4.70" : "1.2.840.10008.1.2.1");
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
    if (g.HasUid) text(0x0008, 0x0018, "UI", uid);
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
    text(0x0020, 0x0013, "IS", std::to_string(g.Instance + (list ? file - 1 : 0)));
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
    const bool palette = g.Palette != TGenPalette::None;
    const int samples = g.Colour && !palette ? 3 : 1;
    b.US(0x0028, 0x0002, static_cast<uint16_t>(samples));
    text(0x0028, 0x0004, "CS", palette ? "PALETTE COLOR" : g.Colour ? "RGB" : g.Mono1 ? "MONOCHROME1" : "MONOCHROME2");
    if (samples == 3) b.US(0x0028, 0x0006, 0);
    if (g.Frames > 1 && !list) text(0x0028, 0x0008, "IS", std::to_string(g.Frames));
    b.US(0x0028, 0x0010, static_cast<uint16_t>(g.Rows));
    b.US(0x0028, 0x0011, static_cast<uint16_t>(g.Columns));
    if (!g.Enhanced) text(0x0028, 0x0030, "DS", g.PixelSpacing);
    text(0x0028, 0x0034, "IS", g.Aspect);
    // Bits allocated and stored: 8-bit colour and grey, 16 of which 12 (or 16 signed), 1.
    const int bits = g.Colour && !palette ? (g.Bits == 12 ? 16 : 8) : g.Bits;
    const int stored = bits <= 8 ? bits : g.Signed ? 16 : 12;
    b.US(0x0028, 0x0100, static_cast<uint16_t>(bits));
    b.US(0x0028, 0x0101, static_cast<uint16_t>(stored));
    b.US(0x0028, 0x0102, static_cast<uint16_t>(stored - 1));
    b.US(0x0028, 0x0103, g.Signed ? 1 : 0);
    auto window = [&] {
        double width = 0, center = 0;
        g.FileWindow(width, center);
        text(0x0028, 0x1050, "DS", std::to_string(static_cast<int>(center)));
        text(0x0028, 0x1051, "DS", std::to_string(static_cast<int>(width)));
    };
    if (!g.Colour && !g.Enhanced) {
        if (g.Window) window();
        text(0x0028, 0x1052, "DS", std::to_string(g.FileIntercept(file)));
        text(0x0028, 0x1053, "DS", std::to_string(g.FileSlope(file)));
        text(0x0028, 0x1056, "CS", g.VoiFunction);
    }
    auto words = [](const std::vector<uint16_t>& w) {
        std::string out;
        for (uint16_t v : w) out += {static_cast<char>(v & 0xFF), static_cast<char>(v >> 8)};
        return out;
    };
    if (g.SuppFirst >= 0) {
        for (uint16_t c = 0; c < 3; ++c) {
            // Descriptor: 64 entries from SuppFirst, 16 bits each; the entries' high bytes show.
            b.Header(0x0028, static_cast<uint16_t>(0x1101 + c), "US", 6);
            b.U16(64);
            b.U16(static_cast<uint16_t>(g.SuppFirst));
            b.U16(16);
        }
        for (uint16_t c = 0; c < 3; ++c) {
            std::vector<uint16_t> w;
            for (int i = 0; i < 64; ++i) w.push_back(static_cast<uint16_t>(TGenImage::SupplementalColour(i, c) * 257));
            b.Value(0x0028, static_cast<uint16_t>(0x1201 + c), "OW", words(w));
        }
    }
    if (palette) {
        const bool segmented = g.Palette == TGenPalette::Segmented;
        for (uint16_t c = 0; c < 3; ++c) {
            // Descriptor: 256 entries, the first mapped value 0, the entries' bits.
            b.Header(0x0028, static_cast<uint16_t>(0x1101 + c), "US", 6);
            b.U16(256);
            b.U16(0);
            b.U16(g.Palette == TGenPalette::Words8 ? 8 : 16);
        }
        for (uint16_t c = 0; c < 3; ++c)
            b.Value(0x0028, static_cast<uint16_t>((segmented ? 0x1221 : 0x1201) + c), "OW", words(g.PaletteWords(c)));
    }
    if (g.Enhanced) {
        // The shared functional groups: the orientation and the window; each frame's own: its
        // position, pixel measures and rescale.
        auto decimal = [](double v) {
            std::string t = std::to_string(v);
            while (t.back() == '0') t.pop_back();
            if (t.back() == '.') t.pop_back();
            return t;
        };
        sequence(0x5200, 0x9229, [&] {
            item([&] {
                sequence(0x0020, 0x9116, [&] { item([&] { text(0x0020, 0x0037, "DS", "1\\0\\0\\0\\1\\0"); }); });
                if (g.Window) sequence(0x0028, 0x9132, [&] { item(window); });
            });
        });
        sequence(0x5200, 0x9230, [&] {
            for (int32_t f = 1; f <= g.Frames; ++f)
                item([&] {
                    sequence(0x0020, 0x9113, [&] {
                        item([&] { text(0x0020, 0x0032, "DS", "-20\\-15\\" + std::to_string(g.FramePitch * (f - 1))); });
                    });
                    sequence(0x0028, 0x9110, [&] {
                        item([&] {
                            text(0x0018, 0x0050, "DS", std::to_string(g.FramePitch));
                            text(0x0028, 0x0030, "DS", decimal(g.SpacingY(f)) + "\\" + decimal(g.SpacingX(f)));
                        });
                    });
                    sequence(0x0028, 0x9145, [&] {
                        item([&] {
                            text(0x0028, 0x1052, "DS", std::to_string(g.FileIntercept(f)));
                            text(0x0028, 0x1053, "DS", std::to_string(g.FileSlope(f)));
                        });
                    });
                });
        });
    }
    if (g.Overlay) {
        b.US(0x6000, 0x0010, static_cast<uint16_t>(g.Rows));
        b.US(0x6000, 0x0011, static_cast<uint16_t>(g.Columns));
        text(0x6000, 0x0040, "CS", "G");
        b.Header(0x6000, 0x0050, "SS", 4);
        b.U16(1);
        b.U16(1);
        b.US(0x6000, 0x0100, 1);
        b.US(0x6000, 0x0102, 0);
        std::string bits((static_cast<size_t>(g.Rows) * g.Columns + 15) / 16 * 2, '\0');
        for (int32_t y = 0; y < g.Rows; ++y)
            for (int32_t x = 0; x < g.Columns; ++x)
                if (g.OverlayAt(x, y)) {
                    const size_t k = static_cast<size_t>(y) * g.Columns + x;
                    bits[k / 8] = static_cast<char>(bits[k / 8] | (1 << (k % 8)));
                }
        b.Value(0x6000, 0x3000, "OW", bits);
    }
    if (g.Jpeg) {
        // One lossless stream a frame, after an empty offset table.
        b.Header(0x7FE0, 0x0010, "OB", 0xFFFFFFFF);
        b.Header(0xFFFE, 0xE000, "", 0);
        for (int32_t f = 1; f <= g.StoredFrames; ++f) {
            TLosslessParams p;
            p.Width = f == g.Frames && g.EdgeColumns > 0 ? g.EdgeColumns : g.Columns;
            p.Height = f == g.Frames && g.EdgeRows > 0 ? g.EdgeRows : g.Rows;
            p.Precision = 12;
            p.Predictor = 1;
            std::vector<uint16_t> samples;
            for (int32_t y = 0; y < p.Height; ++y)
                for (int32_t x = 0; x < p.Width; ++x) samples.push_back(static_cast<uint16_t>(g.Stored(x, y, f)));
            std::vector<uint8_t> stream = EncodeLossless(samples, p);
            if (stream.size() % 2) stream.push_back(0);
            b.Value(0xFFFE, 0xE000, "", std::string(stream.begin(), stream.end()));
        }
        b.Header(0xFFFE, 0xE0DD, "", 0);
        return b.bytes;
    }
    std::string pixels;
    uint32_t bitAt = 0;  // 1-bit frames: one bit after another, the first in a byte's lowest bit
    for (int32_t f = list ? file : 1; f <= (list ? file : g.StoredFrames); ++f)
        for (int32_t y = 0; y < g.Rows; ++y)
            for (int32_t x = 0; x < g.Columns; ++x)
                for (int c = 0; c < samples; ++c) {
                    const int32_t v = g.FileSample(x, y, f, c);
                    if (bits == 1) {
                        if (bitAt % 8 == 0) pixels.push_back('\0');
                        if (v) pixels.back() = static_cast<char>(pixels.back() | (1 << (bitAt % 8)));
                        ++bitAt;
                    } else if (bits == 8) {
                        pixels.push_back(static_cast<char>(v));
                    } else {
                        pixels.push_back(static_cast<char>(v & 0xFF));
                        pixels.push_back(static_cast<char>((v >> 8) & 0xFF));
                    }
                }
    if (pixels.size() % 2) pixels.push_back('\0');
    b.Value(0x7FE0, 0x0010, bits > 8 ? "OW" : "OB", pixels);
    return b.bytes;
}

// Writes every object into `folder` (with its trailing separator); the paths in table order.
inline std::vector<std::string> WriteGeneratedImages(const std::string& folder) {
    std::vector<std::string> paths;
    for (const TGenImage& g : GeneratedImages()) {
        // A list is named by its files' paths joined with '*'.
        std::string path;
        for (int32_t file = 1; file <= std::max(1, g.ListFiles); ++file) {
            const std::string one = folder + g.Name + (g.ListFiles ? "_" + std::to_string(file) : std::string()) + ".dcm";
            path += (path.empty() ? "" : "*") + one;
            const std::vector<uint8_t> bytes = GeneratedImageBytes(g, file);
            std::ofstream(one, std::ios::binary)
                .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
        }
        paths.push_back(path);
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
// The VOI LUT Function named, as DICOM defines LINEAR_EXACT and SIGMOID; anything else linear.
inline int VoiFunction(const std::string& function, double x, double c, double w) {
    if (function == "LINEAR_EXACT") {
        w = std::max(w, 1.0);
        if (x <= c - w / 2) return 0;
        if (x > c + w / 2) return 255;
        return static_cast<int>(std::nearbyint(((x - c) / w + 0.5) * 255));
    }
    if (function == "SIGMOID") return static_cast<int>(std::nearbyint(255 / (1 + std::exp(-4 * (x - c) / std::max(w, 1.0)))));
    return VoiLinear(x, c, w);
}

}  // namespace vex::test
