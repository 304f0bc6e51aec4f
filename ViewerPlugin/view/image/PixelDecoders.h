#pragma once
// The pixel decoders of the pane: the result of a decode, the image file they read from, and the
// decoders of RLE, palette, GE Genesis, lossy JPEG and delta-coded frames with the selection rules.

#include <array>
#include <cstdint>
#include <cstdio>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/FileIdentity.h"

namespace vex {

// The outcome of one decoder call. A failure carries the text the pane shows the user; an empty
// text means the decoder stopped silently (the frame was not of a kind it decodes). Decoders never
// show anything themselves: they log the text and the pane shows it on the UI thread.
struct TDecodeStatus {
    bool Ok = false;
    std::string Message;

    static TDecodeStatus Success() { return {true, {}}; }
    static TDecodeStatus Failure(std::string message = {}) { return {false, std::move(message)}; }
    explicit operator bool() const { return Ok; }
};

// A reading or seeking error of the image file: raised to the renderer, which handles it.
class EInOutError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The image file opened read-only for the decoders. Every read is clipped to the end of the file,
// so a length taken from a corrupt header never allocates more than the file holds.
class TImageFile {
public:
    explicit TImageFile(const std::string& path);  // EInOutError when it cannot be opened
    ~TImageFile();
    TImageFile(const TImageFile&) = delete;
    TImageFile& operator=(const TImageFile&) = delete;

    int64_t Size() const { return size_; }
    int64_t Position() const { return position_; }
    // Reads from the file so far (each Read or ReadAt that asked for bytes).
    int64_t ReadCount() const { return reads_; }
    // EInOutError for a position outside 0 .. Size().
    void Seek(int64_t position);
    // Reads up to `length` bytes from the current position; fewer at the end of the file.
    std::vector<uint8_t> Read(int64_t length);
    // Reads up to `length` bytes from `offset` (fewer at the end of the file); EInOutError when
    // `offset` lies outside the file.
    std::vector<uint8_t> ReadAt(int64_t offset, int64_t length);
    // The identity of the file opened (not of whatever its name holds by now); false when it
    // cannot be examined.
    bool Identity(TFileIdentity& id) const;

private:
    std::FILE* file_ = nullptr;
    int64_t size_ = 0;
    int64_t position_ = 0;
    int64_t reads_ = 0;
};

// ---- Frame table -------------------------------------------------------------------------------

inline constexpr int kMaxFrameTableFrames = 5120;

struct TFrameFragment {
    int64_t Offset = 0;  // file offset of the fragment's value
    int64_t Length = 0;
};

// One encapsulated frame: its fragments in file order. Offset and Length are those of the frame
// when it is one fragment, else those of its first fragment and the sum of their lengths.
struct TFrameEntry {
    int64_t Offset = 0;
    int64_t Length = 0;
    std::vector<TFrameFragment> Fragments;
};

// Frames 1 .. at most 5120 (index 0 is frame 1).
struct TFrameTable {
    std::vector<TFrameEntry> Frames;
    const TFrameEntry* Frame(int frame) const {  // frame counted from 1; null when absent
        return frame >= 1 && static_cast<size_t>(frame) <= Frames.size() ? &Frames[static_cast<size_t>(frame) - 1] : nullptr;
    }
};

struct DICOMdata;

// Collects the frames of encapsulated pixel data whose items begin at `itemsOffset` (the pixel
// data value; a (7FE0,0010) element header found there is passed over). The basic offset table
// decides which fragments make a frame; without one, fragments are frames one to one when their
// counts match, all fragments make the frame of a single-frame image, and otherwise a fragment
// that starts a JPEG stream starts a frame. Every item length is checked against the file.
TFrameTable BuildFrameTable(TImageFile& file, int64_t itemsOffset, int32_t frames);
TFrameTable BuildFrameTable(TImageFile& file, const DICOMdata& info);
// The bytes of one frame: its fragments read and joined (each clipped to the end of the file).
std::vector<uint8_t> ReadFrameBytes(TImageFile& file, const TFrameEntry& frame);

// ---- DICOM RLE ---------------------------------------------------------------------------------

// Decodes a DICOM RLE frame (64-byte header of segment offsets, then the segments) of `pixels`
// pixels with `samplesPerPixel` samples of `bytesPerSample` bytes each into `out`: samples
// interleaved, each in little-endian byte order (segment 1 holds the most significant bytes).
// Writes at most out.size() bytes; a segment that is missing or ends early leaves its bytes as
// they were. Fails (silently) only for a frame shorter than its header.
TDecodeStatus DecodeRLE(std::span<const uint8_t> frame, std::span<uint8_t> out, int samplesPerPixel,
                        int bytesPerSample, int64_t pixels);

// 8-bit RLE: with 3 samples per pixel the red, green and blue segments interleaved into `out`
// (three bytes a pixel); with any other count segment 1 into `out` (one byte a pixel).
TDecodeStatus DecodeRLE8(std::span<const uint8_t> frame, std::span<uint8_t> out, int samplesPerPixel, int64_t pixels);
TDecodeStatus DecodeRLE8(TImageFile& file, std::span<uint8_t> out, int samplesPerPixel, int64_t pixels,
                         int64_t offset, int64_t length);

// 16-bit RLE: every sample keeps its 16 bits (high byte from segment 1, low byte from segment 2;
// signed data stay signed as their bit pattern). `samples` samples are decoded, samples of a pixel
// interleaved when `samplesPerPixel` is above 1. The values are in the machine's byte order.
TDecodeStatus DecodeRLE16(std::span<const uint8_t> frame, std::span<uint16_t> out, int64_t samples,
                          int samplesPerPixel = 1);
TDecodeStatus DecodeRLE16(TImageFile& file, std::span<uint16_t> out, int64_t samples, int64_t offset,
                          int64_t length, int samplesPerPixel = 1);

// ---- Segmented palette colour ------------------------------------------------------------------

inline constexpr const char* kPaletteOpcodeText = "File corrupted: Invalid segemented palette color opcode: ";

// Expands segmented palette colour lookup table data (entries of `entryBits` 8 or 16 bits, little
// endian) into `table`, from entry 0; entries past the data keep their values. An indirect segment
// copies segments that stand at the byte offset it gives; it may not point at another indirect
// segment, so expansion always ends. An unknown opcode fails with its text.
TDecodeStatus ExpandSegmentedPalette(std::span<const uint8_t> data, std::array<uint16_t, 65536>& table,
                                     int entryBits = 16);

struct TPaletteData {
    std::span<const uint8_t> Red, Green, Blue;  // segmented palette data of each colour
    int EntryBits = 16;
};

// Palette colour image: the 16-bit indices are RLE coded in two segments (high bytes in segment
// 1); each pixel k of `rgb` takes the three palette colours at the index of pixel k (the high byte
// of 16-bit palette entries). An invalid palette leaves `rgb` unchanged.
TDecodeStatus DecodePaletteColor(std::span<const uint8_t> indexFrame, const TPaletteData& palette,
                                 std::span<uint8_t> rgb, int64_t pixels);
TDecodeStatus DecodePaletteColor(TImageFile& file, std::span<uint8_t> rgb, int64_t pixels, int64_t indexOffset,
                                 int64_t indexLength, int64_t redOffset, int64_t greenOffset, int64_t blueOffset,
                                 int64_t redLength, int64_t greenLength, int64_t blueLength);

// ---- GE Genesis --------------------------------------------------------------------------------

inline constexpr const char* kGEGenesisText = "Error with GE Genesis compression.";

// GE Genesis delta-packed samples read from the file's current position (the coded data at
// `offset`), `columns` × `rows` samples into `out`, with the line table at `lineTable` (0 = none).
TDecodeStatus DecodeGEGenesis(TImageFile& file, std::span<uint16_t> out, int64_t offset, int32_t columns,
                              int32_t rows, int64_t lineTable);

// ---- Lossy JPEG --------------------------------------------------------------------------------

// A decoded lossy JPEG picture: width, height and three bytes a pixel (red, green, blue).
struct TJpegPicture {
    int Width = 0;
    int Height = 0;
    std::vector<uint8_t> Rgb;
};

// What the image header says of the colours of a lossy JPEG stream. The stream's own markers
// come first: an Adobe marker decides; else a JFIF marker means YCbCr; else component ids 'R',
// 'G', 'B' mean RGB; else subsampled chroma means YCbCr. Only a stream that says none of these is
// taken as the header says.
enum class TJpegColour {
    Guess,     // as libjpeg guesses from the stream's markers
    AsStored,  // the header says the samples are the image's colours (photometric RGB or monochrome)
    FromYbr,   // the header says YCbCr (photometric YBR_*)
};

// What the image header says one lossy JPEG frame holds. The stream's own header is read first
// and a picture larger than the frame is refused before anything is decoded: a few hundred bytes
// can claim a picture of gigabytes. With the frame's columns and rows given, a smaller picture (the
// right or bottom edge tile of a tiled image) is placed top-left in the frame and the rest is
// black; without them the picture must have exactly `Pixels` pixels.
struct TJpegFrameShape {
    int64_t Pixels = 0;  // rows × columns
    int Samples = 0;     // samples a pixel; 0: any component count
    TJpegColour Colour = TJpegColour::Guess;
    int Columns = 0;     // the frame's size, when known
    int Rows = 0;
};

// The shape the record describes (rows × columns, samples a pixel, photometric interpretation).
TJpegFrameShape JpegFrameShape(const DICOMdata& info);

// The most scans of a progressive JPEG stream the decoders follow (as libjpeg-turbo's scan limit):
// encoders write ten or so; each scan walks the whole picture again.
inline constexpr int kMaxJpegScans = 500;

// Decodes the JPEG stream at the start of `stream` (libjpeg-turbo) into `rgb` (three bytes a
// pixel) and `picture` when given (the whole frame, an edge tile padded). A stream that does not
// fit the shape, or whose component count differs from `shape.Samples`, fails with a message and
// decodes nothing; so does a stream libjpeg cannot decode (with its message) or one of more than
// kMaxJpegScans scans.
TDecodeStatus DecodeJPEGRGB(std::span<const uint8_t> stream, std::span<uint8_t> rgb, const TJpegFrameShape& shape,
                            TJpegPicture* picture = nullptr);
// The same with only the pixel count known (components as libjpeg guesses).
TDecodeStatus DecodeJPEGRGB(std::span<const uint8_t> stream, std::span<uint8_t> rgb, int64_t pixels,
                            TJpegPicture* picture = nullptr);
TDecodeStatus DecodeJPEGRGB(TImageFile& file, std::span<uint8_t> rgb, int64_t pixels, int64_t offset,
                            int64_t length, TJpegPicture* picture = nullptr);
// The same into a grey buffer: each pixel takes the red byte of the decoded picture.
TDecodeStatus DecodeJPEGGray(std::span<const uint8_t> stream, std::span<uint8_t> grey, const TJpegFrameShape& shape);
TDecodeStatus DecodeJPEGGray(std::span<const uint8_t> stream, std::span<uint8_t> grey, int64_t pixels);
TDecodeStatus DecodeJPEGGray(TImageFile& file, std::span<uint8_t> grey, int64_t pixels, int64_t offset, int64_t length);

// ---- Delta-coded 16-bit samples ----------------------------------------------------------------

// Decodes a delta-coded block (sample count N and coding type 1..4 as the first two little-endian
// 32-bit words) into `out`; returns N, or 0 when the block is invalid or ends early. Never writes
// past out.size() samples.
int64_t DecodeRLEBuffer(std::span<uint16_t> out, std::span<const uint8_t> block);
// Reads `codedBytes` from the file's current position and puts frame `frameIndex` (from 0) of
// `frameBytes` bytes into `out`. Only the samples up to the frame's end are decoded, into memory
// of the frame's size, however many the block announces.
TDecodeStatus DecodeRLEFrame(TImageFile& file, std::span<uint8_t> out, int64_t codedBytes, int32_t frameIndex,
                             int64_t frameBytes);

// ---- Decoder selection -------------------------------------------------------------------------

// The pane's three pixel buffers, each with its own size in samples.
struct TPixelBuffers {
    std::span<uint8_t> Grey;      // one byte a pixel
    std::span<uint8_t> Rgb;       // three bytes a pixel: red, green, blue
    std::span<uint16_t> Samples;  // one 16-bit word a sample
};

enum class TPixelBufferKind { Grey, Rgb, Samples };

// The buffer a frame of this image is rendered from: RGB for 8 bits allocated with three samples
// or a palette, grey bytes for other 8-bit images, 16-bit samples otherwise.
TPixelBufferKind FrameBufferKind(const DICOMdata& info);

struct TFrameDecodeResult {
    bool Decoded = false;  // false: no decoder serves this frame, the renderer copies it uncompressed
    TPixelBufferKind Buffer = TPixelBufferKind::Samples;
    TDecodeStatus Status;
    bool LossyPicture = false;  // the RGB buffer holds a lossy JPEG picture: shown, not windowed
    TJpegPicture Picture;       // that picture as decoded (also when its size differs)
};

// Chooses the decoder for frame `frame` (from 1) by the buffer and the record's marks and runs it
// on the frame's bytes from the frame table (RLE and JPEG frames) or the record's offsets.
// Reading errors of the file are raised as EInOutError; decoding failures are logged and returned.
// 16-bit samples come out in the machine's byte order: the renderer must not swap them.
TFrameDecodeResult DecodeFrame(const DICOMdata& info, TImageFile& file, const TFrameTable& table, int frame,
                               const TPixelBuffers& buffers);

}  // namespace vex
