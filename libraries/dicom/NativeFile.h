#pragma once
// TNativeFile: a DICOM file read and its pixel data expanded to native explicit VR little endian
// the way "dicom.dll" does it, for the library's dataset object and for the archive stand-in's
// thumbnails alike, so that both decode every file the same way.
//
// Reading: the bytes are looked at before DCMTK parses them (nesting depth, real encoding,
// deflated data); a dataset in implicit VR behind an explicit VR meta header is read as such.
// Expanding: JPEG 2000 (also High-Throughput), JPEG-LS, 8-bit lossy JPEG, 1-bit RLE and deflated
// image frames through the decoders of FrameDecoders.h; lossless and 12-bit JPEG and RLE through
// the DCMTK decoders the caller has registered; native YBR_FULL and YBR_FULL_422 colour becomes
// RGB.
//
// Another thread can stop either through the calling thread's cancel flag (SetThreadCancelFlag).

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <dcmtk/config/osconfig.h>
#include <dcmtk/dcmdata/dcfilefo.h>
#include <dcmtk/dcmdata/dcxfer.h>
#include <dcmtk/ofstd/ofcond.h>
#include <dcmtk/ofstd/offile.h>

class DcmItem;
class DcmDataset;

namespace vex::dicomlib {

// The calling thread's cancel flag ("dicom.dll"'s SetCancelFlag export): its loads, conversions and
// saves stop at the next piece of kCancelPiece bytes read or written, or the next frame decoded,
// once the flag is set. Null takes it away. A thread that never set one (the archive stand-in's
// never do) is never stopped.
void SetThreadCancelFlag(const std::atomic<bool>* flag);
bool Cancelled();
// What a stopped operation ends with: an error, "Cancelled by the caller".
OFCondition CancelledCondition();
// A value of hundreds of megabytes is no single read or write: the flag is looked at between pieces.
constexpr offile_off_t kCancelPiece = offile_off_t{1} << 20;

struct FrameCodec;
struct InflatedFile;

class TNativeFile {
public:
    TNativeFile();
    virtual ~TNativeFile();
    TNativeFile(const TNativeFile&) = delete;
    TNativeFile& operator=(const TNativeFile&) = delete;

    // Reads the file; false with the reason in Error() (the file held before stays).
    bool Load(const char* fileName);
    // Expands every pixel data of the dataset (an icon's too) to native data and names explicit VR
    // little endian in the meta header; false with the reason in Error().
    bool Convert();

    DcmFileFormat& File() { return *file_; }
    // The syntax the dataset is held in (after Convert, explicit VR little endian).
    E_TransferSyntax Xfer() const { return xfer_; }
    const std::string& Error() const { return error_; }

protected:
    // Called before each frame that Convert decodes on its own (and before its look at the cancel
    // flag there): a subclass may follow the conversion's progress.
    virtual void BeforeFrame(uint32_t frame, uint32_t frames) {
        (void)frame;
        (void)frames;
    }

    std::unique_ptr<DcmFileFormat> file_;
    E_TransferSyntax xfer_ = EXS_LittleEndianExplicit;
    std::string error_;

private:
    struct StreamSize {
        uint32_t width = 0, height = 0;
    };

    static OFCondition ReadCancellable(DcmFileFormat& file, const char* fileName);
    OFCondition LoadImplicitBehindExplicitMeta(const char* fileName, const InflatedFile& header, DcmFileFormat& out,
                                               E_TransferSyntax& xfer);
    std::string MetaSyntaxUid();
    std::string SyntaxText();
    bool NoDecoder();
    const FrameCodec* OwnCodec(DcmItem* ds);
    std::vector<StreamSize> JpegStreamSizes(DcmItem* ds);
    bool PlaceSmallerPictures(DcmItem* ds, const std::vector<StreamSize>& sizes);
    bool DecodeFramesWithDcmtk(DcmDataset* ds, bool& done);
    bool DecodeFramesEverywhere(DcmItem* item, const FrameCodec& codec, bool nested = false);
    bool DecodeFrames(DcmItem* ds, const FrameCodec& codec, bool nested);
    bool YbrToRgb(DcmDataset* ds);
};

}  // namespace vex::dicomlib
