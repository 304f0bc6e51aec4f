#pragma once
// Small picture routines: a resampler for 24-bit bitmaps with six filters, a painter that fits a
// picture into a fixed box with its aspect kept, a copy, a clamp to a byte, and a row table for
// direct pixel access. They make the thumbnails, the tool-button glyphs and the menu images.
// Plain C++: the control converts to and from Qt pictures at its edge.

#include <cstddef>
#include <cstdint>
#include <vector>

namespace vex {

// A 24-bit bitmap as the platform kept one: rows top to bottom, each row padded to a multiple
// of 4 bytes, three bytes per pixel in the order blue, green, red.
struct TBitmap24 {
    int Width = 0;
    int Height = 0;
    int Stride = 0;
    std::vector<uint8_t> Bits;

    TBitmap24() = default;
    TBitmap24(int width, int height) { SetSize(width, height); }

    static int StrideFor(int width) { return width <= 0 ? 0 : ((width * 3 + 3) & ~3); }
    bool Empty() const { return Width <= 0 || Height <= 0; }

    // New size; the part that overlaps the old picture keeps its pixels, the rest is black.
    // A size that is not positive empties the bitmap.
    void SetSize(int width, int height);
    // Every pixel the colour $00BBGGRR.
    void Fill(int32_t color);

    uint8_t* PixelPtr(int x, int y) { return Bits.data() + static_cast<std::size_t>(y) * Stride + 3 * static_cast<std::size_t>(x); }
    const uint8_t* PixelPtr(int x, int y) const {
        return Bits.data() + static_cast<std::size_t>(y) * Stride + 3 * static_cast<std::size_t>(x);
    }
    // $00BBGGRR of one pixel (no bounds check).
    int32_t Pixel(int x, int y) const;
    void SetPixel(int x, int y, int32_t color);
};

// Row table for direct pixel access: Rows[y] is scan line y; PixelPtr(x, y) = Rows[y] + 3x,
// blue, green, red. No bounds are checked: 0 <= x < Width, 0 <= y < Height.
class TBmpData24Custom {
public:
    explicit TBmpData24Custom(TBitmap24& bitmap);
    uint8_t* PixelPtr(int x, int y) const { return Rows[static_cast<std::size_t>(y)] + 3 * static_cast<std::size_t>(x); }

    std::vector<uint8_t*> Rows;
    int Width = 0;
    int Height = 0;
};

enum class TResampleMode : uint8_t {
    Nearest = 0,
    Bilinear = 1,
    CubicConvolution = 2,
    CubicLagrange = 3,
    CubicBSpline = 4,
    Mitchell = 5,
};

TBitmap24 CopyBitmap(const TBitmap24& bitmap);

// 0 below 0, 255 above 255, otherwise to the nearest integer with halves to even.
uint8_t ClampByte(long double x);

// Resamples to newWidth x newHeight; destination pixel (x, y) samples the source at
// (x * W / newWidth, y * H / newHeight), the pixel's corner, no half-pixel offset. The cubic
// modes take 4 x 4 taps; a tap beyond an edge repeats the base pixel; the weights are not
// normalised. A mode above 5 leaves the resized copy as it is. False (bitmap unchanged) for an
// empty source or a new side below 1.
bool ResampleBitmap24(TBitmap24& bitmap, int newWidth, int newHeight, uint8_t mode);

// Makes `bitmap` width x height filled with backColor and draws the picture in it, scaled
// (bilinear) to fit with its aspect kept and centred; with `frame`, a 1-pixel black outline.
// An empty picture becomes an unfilled 200 x 200 bitmap.
void PaintBitmapFitted(TBitmap24& bitmap, int width, int height, int32_t backColor, bool frame);

}  // namespace vex
