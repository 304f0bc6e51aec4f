#pragma once
// The pane's picture: a plain value written only by our own integer code (windowing, scaling,
// palettes, masks) and painted by the widget without copying.

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace vex {

enum class TPixelFormat : std::uint8_t {
  Indexed8,  // one byte per pixel, an index into `palette`
  RGB24      // three bytes per pixel, in the order R, G, B
};

struct TRGB {
  std::uint8_t r = 0, g = 0, b = 0;
  friend bool operator==(const TRGB&, const TRGB&) = default;
};

struct TPicture {
  int width = 0;
  int height = 0;
  TPixelFormat format = TPixelFormat::Indexed8;
  std::array<TRGB, 256> palette{};   // used by Indexed8 only
  int stride = 0;                    // bytes per row, a multiple of 4
  std::vector<std::uint8_t> bits;    // one block of `height` rows of `stride` bytes

  static int BytesPerPixel(TPixelFormat f) { return f == TPixelFormat::RGB24 ? 3 : 1; }
  static int StrideFor(int width, TPixelFormat f) {
    const long long row = static_cast<long long>(width) * BytesPerPixel(f);
    return static_cast<int>((row + 3) & ~3LL);
  }

  bool Empty() const { return width <= 0 || height <= 0 || bits.empty(); }

  // Sets the size and format and clears every byte; a size that is not positive empties it.
  void Reset(int w, int h, TPixelFormat f) {
    format = f;
    if (w <= 0 || h <= 0) {
      width = height = stride = 0;
      bits.clear();
      return;
    }
    width = w;
    height = h;
    stride = StrideFor(w, f);
    bits.assign(static_cast<std::size_t>(stride) * static_cast<std::size_t>(h), 0);
  }

  void Clear() { Reset(0, 0, format); }

  std::uint8_t* Row(int y) { return bits.data() + static_cast<std::size_t>(y) * stride; }
  const std::uint8_t* Row(int y) const { return bits.data() + static_cast<std::size_t>(y) * stride; }

  // A grey ramp palette (index i is the grey level i).
  void SetGreyPalette() {
    for (int i = 0; i < 256; ++i) {
      const auto v = static_cast<std::uint8_t>(i);
      palette[static_cast<std::size_t>(i)] = TRGB{v, v, v};
    }
  }
};

}  // namespace vex
