#pragma once
// The measurement list: one text line per measurement, annotation, shutter or calibration, shared
// by every pane that shows the image. This header is the one grammar of those lines: every writer
// builds a TMsmtRecord and formats it here, every reader parses it here, and every question of
// "does this line belong to the shown image" goes through the membership helpers below.
//
// A line is Windows-1252 text (the degree sign is the byte 0xB0; annotation texts outside that
// code page are kept in EncodeWideText's code form). Fields are separated by "\":
//   0  image key: SOP Instance UID + "#" + frame (1-based); a calibration line has the bare UID
//   1  record code (the tool id, ToolIds.h)
//   2… the code's value fields, then its points (x, y in image pixels, decimal integers)
// Two extra fields, the member number 1…4 and "NOR", end each line of a bilateral template group.
//
// Image pixels are the column and row of the stored image before flips and rotation; the pane
// draws and picks in picture pixels. ImageToScreen below converts between the two.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "ViewerPlugin/view/render/Canvas.h"

namespace vex {

// The list itself, first line first.
using TMsmtLines = std::vector<std::string>;

// Coordinates further from 0 than this are refused by the reader: no image is that large, and it
// keeps every later product (zoom, rotation) far inside 32 bits.
inline constexpr int32_t kMsmtCoordinateLimit = 1 << 20;

// The UID that images without a SOP Instance UID share.
inline constexpr std::string_view kNoImageUid = "666";

// One line, parsed.
struct TMsmtRecord {
    std::string Key;                  // field 0 as written
    int32_t Code = 0;                 // field 1
    std::vector<std::string> Values;  // the code's value fields, raw Windows-1252 text
    std::vector<TPoint> Points;       // image pixels
    int32_t GroupMember = 0;          // 1…4 for a member of a NOR group, else 0

    bool operator==(const TMsmtRecord&) const = default;
};

// ---- numbers ------------------------------------------------------------------------------------
// "General": shortest text with at most 15 significant digits (lengths, spacings).
std::string MsmtGeneral(double v);
// "Fixed-1": one decimal, at most 8 significant digits (12.0).
std::string MsmtFixed1(double v);

// ---- keys and membership -----------------------------------------------------------------------
// UID + "#" + frame.
std::string MsmtImageKey(std::string_view uid, int32_t frame);
// Field 0 of a line (the text before the first "\"; the whole line when it has none).
std::string_view MsmtKeyOf(std::string_view line);
// The line belongs to the shown image and frame: its key is UID#frame, or the bare UID (the
// calibration, which holds for every frame). Keys are compared whole, never searched for.
bool MsmtBelongs(std::string_view line, std::string_view uid, int32_t frame);
// The line belongs to the image in any frame (bare UID or UID#anything).
bool MsmtOfImage(std::string_view line, std::string_view uid);
// The line is the image's calibration record (bare UID, code 18).
bool MsmtIsCalibrationOf(std::string_view line, std::string_view uid);
// Index of the image's last calibration record, -1 when none.
int32_t MsmtFindCalibration(const TMsmtLines& lines, std::string_view uid);
// The spacing a calibration line holds; false when its value is not a positive finite number.
bool MsmtCalibrationSpacing(std::string_view line, double& spacing);
// Removes the image's last calibration record and, when the line before it is the image's
// distance record that defined it, that line too. False when the image has no calibration.
bool MsmtRemoveCalibration(TMsmtLines& lines, std::string_view uid);

// ---- reading and writing -------------------------------------------------------------------------
// Parses one line. False (with a reason in `error`, `record` partly filled) when a field the code
// needs is missing or not a number, a coordinate lies beyond kMsmtCoordinateLimit or a polygon's
// vertex count exceeds its fields. Fields after those the code reads are ignored; an unknown code
// parses as its key and code alone.
bool ParseMsmtRecord(std::string_view line, TMsmtRecord& record, std::string& error);
// The line of a record. Code 14 ends with "\", as the line-angle tool has always written it.
std::string FormatMsmtRecord(const TMsmtRecord& record);

// How many value fields and points a code has (the polygon's points follow its count field).
struct TMsmtLayout {
    int32_t ValueFields = 0;
    int32_t PointCount = 0;   // fixed points; -1 for the polygon (count field + that many)
    bool TrailingSeparator = false;
    bool Known = false;
};
TMsmtLayout MsmtLayoutOf(int32_t code);

// ---- value texts ---------------------------------------------------------------------------------
// "a°/b°" with b = 180 - a (the degree sign as the byte 0xB0).
std::string MsmtAngleText(int32_t angle);
// "r%f/s" with r = s / f x 100, fixed-1 each; empty when f is not above 0.
std::string MsmtRatioText(double first, double second);
// "s/f", fixed-1 each; empty when f is not above 0.
std::string MsmtLengthsText(double second, double first);
// The three value fields of a rectangle or ellipse region: mean, minimum, maximum + " SD: " + sd.
std::vector<std::string> MsmtRegionValues(int32_t mean, int32_t min, int32_t max, double sd);
// The value field of a polygon region: mean>min>max>sd>area.
std::string MsmtPolygonValue(int32_t mean, int32_t min, int32_t max, double sd, double area);

// ---- NOR groups ----------------------------------------------------------------------------------
// The four lines of the bilateral template: two circles of radius r1, r2 round the centres, and
// the angles a1 (centre 1 → centre 2 against centre 1 → tip 1) and a2 (at centre 2).
TMsmtLines MsmtBilateralGroup(std::string_view key, TPoint centre1, int32_t r1, TPoint centre2, int32_t r2,
                              TPoint tip1, TPoint tip2, int32_t a1, int32_t a2);
// The member number of a NOR line, 0 when it is not one.
int32_t MsmtGroupMember(std::string_view line);
// The lines [first, last] that go together with line `index`: its NOR group, or the line alone
// when it is no member or its group would reach outside the list.
void MsmtGroupRange(const TMsmtLines& lines, int32_t index, int32_t& first, int32_t& last);

// ---- picture pixels and image pixels ---------------------------------------------------------------
// What the mapping needs of the pane.
struct TImageMapping {
    // The picture's columns and rows before any mirror or turn: the image's own size, or the
    // composed size of a frame grid.
    int32_t Columns = 0;
    int32_t Rows = 0;
    double Angle = 0;     // rotation in degrees, clockwise on screen
    bool FlipRight = false;
    bool FlipDown = false;
    int32_t Zoom = 100;   // percent
    // Where image point (0, 0) lies in the picture as read: a frame grid's tile; (0, 0) for an
    // image shown alone.
    int32_t OriginX = 0;
    int32_t OriginY = 0;
    // The picture as read, when a pixel aspect ratio squeezes it to Columns x Rows before mirrors
    // and turns; 0: not squeezed.
    int32_t ReadColumns = 0;
    int32_t ReadRows = 0;
};

// Mode 0: image pixels → display orientation at 100 % (moved to the origin, squeezed, mirrors, then the turn as the renderer
// turns the buffers: quarter turns exactly, other angles about the same centres into the picture
// of RotatedSize). Mode 1: the reverse (turn back, mirrors, the squeeze undone, back from the origin). A mirror maps x to Columns - x
// and y to Rows - y: points lie on pixel edges. The two modes are exact inverses at every angle:
// other angles turn the integer grid onto itself (within about a pixel of the true turn).
TPoint ImageToScreen(const TImageMapping& m, int32_t x, int32_t y, int mode);
// The same for coordinates held as decimal texts; false when either is not an integer.
bool ScreenToImage(const TImageMapping& m, std::string_view xText, std::string_view yText, int mode, TPoint& p);
// An image pixel point as drawn: mode 0, then each coordinate x zoom / 100, rounded.
TPoint ImageToPicture(const TImageMapping& m, TPoint image);
// A picture point as stored: each coordinate x 100 / zoom, rounded, then mode 1.
TPoint PictureToImage(const TImageMapping& m, TPoint picture);
// v x zoom / 100, rounded (halves to even).
int32_t ZoomValue(int32_t v, int32_t zoom);

}  // namespace vex
