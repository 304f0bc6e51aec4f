#pragma once
// The common base of the DICOM object classes, the structured-report and encapsulated-PDF
// objects, DICOM date and time texts, and the text helpers of the measurement records.
// Text is UTF-8 std::string throughout ("wide text" included); "8-bit text in the system code
// page" is Windows-1252.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "ViewerPlugin/core/DateTime.h"

namespace vex {

class TdcmHdrObj;

class TdcmBaseObj {
public:
    using TErrorEvent = std::function<void(TdcmBaseObj* sender, const std::string& message)>;

    // An event handler behind one pointer: every node of a dataset tree is an object of this
    // kind, and only a root ever gets a handler. Assigned, tested and called like the function.
    class THandler {
    public:
        THandler() = default;
        THandler(const THandler& other) : fn_(other.fn_ ? std::make_unique<TErrorEvent>(*other.fn_) : nullptr) {}
        THandler(THandler&&) noexcept = default;
        THandler& operator=(const THandler& other) {
            if (this != &other) fn_ = other.fn_ ? std::make_unique<TErrorEvent>(*other.fn_) : nullptr;
            return *this;
        }
        THandler& operator=(THandler&&) noexcept = default;
        THandler& operator=(TErrorEvent fn) {
            fn_ = fn ? std::make_unique<TErrorEvent>(std::move(fn)) : nullptr;
            return *this;
        }
        explicit operator bool() const { return fn_ != nullptr; }
        void operator()(TdcmBaseObj* sender, const std::string& message) const {
            if (fn_) (*fn_)(sender, message);
        }

    private:
        std::unique_ptr<TErrorEvent> fn_;
    };

    TdcmBaseObj() = default;
    virtual ~TdcmBaseObj() = default;

    // No handler by default; the DICOM file reader fires it when one is assigned.
    THandler OnError;

    // The root of the system's own UIDs.
    static std::string GetUIDRoot() { return "1.2.826.0.1.3680043.2.9471.111"; }
};

// A structured-report file's dataset.
class TdcmSRObj : public TdcmBaseObj {
public:
    explicit TdcmSRObj(const std::string& fileName = {});
    ~TdcmSRObj() override;
    std::unique_ptr<TdcmHdrObj> Dataset;
};

// An Encapsulated PDF file's dataset, and the document written out as a file.
class TdcmPDFObj : public TdcmBaseObj {
public:
    explicit TdcmPDFObj(const std::string& fileName = {});
    ~TdcmPDFObj() override;
    std::unique_ptr<TdcmHdrObj> Dataset;

    // Writes the (0042,0011) Encapsulated Document bytes to `fileName` (written under a temporary
    // name in the same folder, then renamed into place). True when the file exists afterwards.
    // Throws std::system_error when the file cannot be created.
    bool SaveToFile(const std::string& fileName);

    // The name of the document written beside a DICOM file: the whole file name plus ".pdf"
    // (cache files are named by UID, whose dots are no extension).
    static std::string PdfFileNameFor(const std::string& dicomFileName) { return dicomFileName + ".pdf"; }
};

// ---- dates and times --------------------------------------------------------------------------
// N in decimal, "0" in front below 10, cut to two characters.
std::string TwoDigits(uint16_t n);
// yyyymmdd ("20240305"); from a date-time (days since 1899-12-30) or from local fields.
std::string DateToDA(double date);
std::string DateToDA(const LocalDateTime& t);
// hhmmss.ff0000 (hundredths of the second, then four zeros).
std::string TimeToTM(double time);
std::string TimeToTM(const LocalDateTime& t);
// A date-time value (days since 1899-12-30, fraction = time of day) as local fields.
LocalDateTime DateTimeToFields(double dateTime);

// ---- annotation texts -------------------------------------------------------------------------
// True when no character of the UTF-8 text is above U+00FF.
bool IsLatin1(std::string_view text);
// Text outside Latin-1: "{{" + each UTF-16 code in decimal followed by `separator` + "}}".
// Latin-1 text: "," becomes "^" and the text becomes Windows-1252 bytes; Latin-1 text that holds
// "\" (the measurement record's separator) or starts with "{{" takes the code form too, so it
// neither breaks the record nor reads back as codes.
std::string EncodeWideText(std::string_view text, char separator);
// The reverse of EncodeWideText for a text of the form "{{codes}}" (decimal UTF-16 codes 0..65535,
// each followed by `separator`); any other text, also one that merely starts with "{{" or holds
// parts that are no such codes, is read as Windows-1252 unchanged. Never throws.
std::string DecodeWideText(std::string_view text, char separator);
// The character of a UTF-16 code unit, as UTF-8.
std::string CharCodeToWideString(uint16_t code);
// Appends the parts of `text` between delimiters: an empty part between two delimiters counts, no
// part follows a final delimiter, an empty text adds nothing. The list is not cleared.
void SplitString(std::vector<std::string>& list, std::string_view text, char delimiter);
// The same on characters: the delimiter is one character (code point) of the UTF-8 text.
void SplitWideString(std::vector<std::string>& list, std::string_view text, char32_t delimiter);

}  // namespace vex
