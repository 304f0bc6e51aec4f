#pragma once
// The binary interface of the outside DICOM library "dicom.dll": a shared object loaded at run
// time, with two C exports and a dataset object whose operations stand in the order below (the
// order of its table of operations). Callers and the library are built by the same compiler, so
// the object is used through its virtual table.
//
// Texts cross the boundary as zero-terminated pointers: 8-bit texts are UTF-8 file names or the
// raw bytes of a value; wide texts are UTF-16 (char16_t). A text returned by the object belongs to
// it and stays valid only until the next call on the same object: copy it at once.

#include <atomic>
#include <cstddef>
#include <cstdint>

namespace vex::dicomlib {

class TDicomDataset {
public:
    // Why the last load, conversion or save failed.
    virtual const char* GetErrorText() = 0;
    // With (2, 100, 0, 1): afterwards the data is explicit VR little endian
    // ("1.2.840.10008.1.2.1") with uncompressed pixel data.
    virtual bool ConvertTransferSyntax(int32_t a, int32_t b, int32_t c, int32_t d) = 0;
    virtual bool LoadFile(const char* fileName) = 0;
    // With (name, 2, 1, 3, 0, 0, 0): writes the dataset as a DICOM file in its current transfer syntax.
    virtual bool SaveFile(const char* fileName, int32_t a, int32_t b, int32_t c, int32_t d, int32_t e,
                          int32_t f) = 0;
    // The value's bytes.
    virtual bool GetString(int32_t group, int32_t element, const char** value, int32_t reserved) = 0;
    // The value decoded with the object's Specific Character Set (0008,0005).
    virtual bool GetWideString(int32_t group, int32_t element, const char16_t** value, int32_t reserved) = 0;
    // The value's bytes and length.
    virtual bool GetBinary(int32_t group, int32_t element, const void** data, uint32_t* length,
                           int32_t reserved) = 0;
    // The bytes become the value; setting (0008,0005) selects the character set.
    virtual void SetString(int32_t group, int32_t element, const char* value, int32_t flag) = 0;
    // The text is stored encoded in the object's character set.
    virtual void SetWideString(int32_t group, int32_t element, const char16_t* value, int32_t flag) = 0;
    // Values set afterwards are encoded in this term; the object may change (0008,0005) itself.
    virtual void SetCharacterSet(const char* term) = 0;
    // Destroys the object.
    virtual void Release() = 0;

protected:
    ~TDicomDataset() = default;  // objects are destroyed through Release only
};

}  // namespace vex::dicomlib

// Export names: "CreateDataset" and "ConvertSR2Html". On Windows the conversion carried the
// stdcall decoration "_ConvertSR2Html@24"; an ELF export cannot, so the holder looks names up
// through its per-platform map (PlatformExportName). A third export, "SetDebugOutput", hands the
// library the host's debug output for DCMTK's own log lines; the holder calls it after each
// load. A fourth, "SetCancelFlag", gives the calling thread a flag that stops its loads,
// conversions and saves (an older library without it runs them to their end). Nothing else is
// exported.
extern "C" {
// "CreateDataset": a new dataset object, owned by the caller until it calls Release.
using VexCreateDatasetFn = vex::dicomlib::TDicomDataset* (*)();
// The structured-report conversion (file name, buffer or null, size in/out, 0, 58, mode):
// mode 180 with a null buffer reports the size the HTML text needs; mode 164 fills the buffer with
// the zero-terminated HTML text. A non-zero low byte of the result means success.
using VexConvertSR2HtmlFn = int32_t (*)(const char* fileName, char* buffer, int32_t* size, int32_t a,
                                        int32_t b, int32_t mode);
// "SetDebugOutput": one line (UTF-8, no line end, not zero-terminated) to the host's debug output;
// null sends DCMTK's lines to stderr again.
using VexDebugOutputFn = void (*)(const char* line, std::size_t length);
using VexSetDebugOutputFn = void (*)(VexDebugOutputFn output);
// "SetCancelFlag": from now on the calling thread's LoadFile, ConvertTransferSyntax and SaveFile
// stop within a piece of 1 MiB read or written, or a frame decoded, once *flag is true: they then
// fail with the error text "Cancelled by the caller" and leave no file. Null takes the flag away.
// The flag must outlive its use by the thread.
using VexSetCancelFlagFn = void (*)(const std::atomic<bool>* flag);
}
