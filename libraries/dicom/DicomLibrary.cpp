// The outside DICOM library "dicom.dll" on DCMTK: the dataset object and the two C exports.

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cerrno>
#include <cstring>
#include <exception>
#include <memory>
#include <mutex>
#include <thread>
#include <string>
#include <vector>

#include <dcmtk/config/osconfig.h>
#include <dcmtk/dcmdata/dccodec.h>
#include <dcmtk/dcmdata/dcdeftag.h>
#include <dcmtk/dcmdata/dcfilefo.h>
#include <dcmtk/dcmdata/dcistrmf.h>
#include <dcmtk/dcmdata/dcmetinf.h>
#include <dcmtk/dcmdata/dcpixel.h>
#include <dcmtk/dcmdata/dcpixseq.h>
#include <dcmtk/dcmdata/dcpxitem.h>
#include <dcmtk/dcmdata/dcrledrg.h>
#include <dcmtk/dcmdata/dcxfer.h>
#include <dcmtk/dcmjpeg/djdecode.h>
#include <dcmtk/oflog/appender.h>
#include <dcmtk/oflog/logger.h>
#include <dcmtk/oflog/spi/logevent.h>

#include "libraries/dicom/DatasetScan.h"
#include "libraries/dicom/Deflated.h"
#include "libraries/dicom/DicomLibraryApi.h"
#include "libraries/dicom/DicomText.h"
#include "libraries/dicom/NativeFile.h"
#include "libraries/dicom/SrHtml.h"
#include "ViewerPlugin/text/Text.h"

#define VEX_EXPORT extern "C" __attribute__((visibility("default")))

namespace vex::dicomlib {
namespace {

// The system's words for an error number with its name, which does not depend on the language:
// "No space left on device (ENOSPC)". The viewer tells a store that cannot take a file from an
// image's own fault by the name.
std::string ErrnoText(int error) {
    const char* name = ::strerrorname_np(error);
    return std::string(std::strerror(error)) + " (" + (name != nullptr ? name : "errno " + std::to_string(error)) + ")";
}

// The decoders DCMTK brings, registered while the library is loaded. Deregistered when it is
// unloaded so that DCMTK's codec list never points into unloaded code.
struct CodecRegistration {
    CodecRegistration() {
        DJDecoderRegistration::registerCodecs();
        DcmRLEDecoderRegistration::registerCodecs();
    }
    ~CodecRegistration() {
        DcmRLEDecoderRegistration::cleanup();
        DJDecoderRegistration::cleanup();
    }
} g_codecs;

// DCMTK's own log lines ("W: ...", "E: DcmSpecificCharacterSet: ...") go to the host's debug
// output, which the host hands over with SetDebugOutput right after loading; until then, and
// without a host, they go to stderr as DCMTK would write them.
std::atomic<VexDebugOutputFn> g_debugOutput{nullptr};

class DebugOutputAppender final : public dcmtk::log4cplus::Appender {
public:
    ~DebugOutputAppender() override { destructorImpl(); }
    void close() override {}

protected:
    void append(const dcmtk::log4cplus::spi::InternalLoggingEvent& event) override {
        const int level = event.getLogLevel();
        const char tag = level >= dcmtk::log4cplus::FATAL_LOG_LEVEL   ? 'F'
                         : level >= dcmtk::log4cplus::ERROR_LOG_LEVEL ? 'E'
                         : level >= dcmtk::log4cplus::WARN_LOG_LEVEL  ? 'W'
                         : level >= dcmtk::log4cplus::INFO_LOG_LEVEL  ? 'I'
                         : level >= dcmtk::log4cplus::DEBUG_LOG_LEVEL ? 'D'
                                                                      : 'T';
        const OFString& message = event.getMessage();
        std::string line(1, tag);
        line += ": ";
        line.append(message.c_str(), message.length());
        if (const VexDebugOutputFn out = g_debugOutput.load()) {
            out(line.c_str(), line.size());
        } else {
            line += '\n';
            std::fwrite(line.data(), 1, line.size(), stderr);
        }
    }
};

// Installed while the library is loaded: DCMTK's logger may outlive this code, so the appender
// is taken out again before the library goes away.
struct LogRouting {
    LogRouting() : appender(new DebugOutputAppender()) {
        dcmtk::log4cplus::Logger root = dcmtk::log4cplus::Logger::getRoot();
        root.removeAllAppenders();
        root.addAppender(appender);
    }
    ~LogRouting() { dcmtk::log4cplus::Logger::getRoot().removeAppender(appender); }
    dcmtk::log4cplus::SharedAppenderPtr appender;
} g_logRouting;

std::string TagText(int32_t group, int32_t element) {
    char text[16];
    std::snprintf(text, sizeof text, "(%04X,%04X)", static_cast<unsigned>(group & 0xFFFF),
                  static_cast<unsigned>(element & 0xFFFF));
    return text;
}

// Characters after which an ISO 2022 designation falls back to the first set.
const char* DelimitersFor(DcmEVR vr) {
    switch (vr) {
        case EVR_PN: return "\\^=";
        case EVR_ST:
        case EVR_LT:
        case EVR_UT: return "";
        default: return "\\";
    }
}

// The dataset object: a file read and expanded as TNativeFile does, with the values the viewer
// asks for and the writing of the file.
class Dataset final : public TDicomDataset, private TNativeFile {
public:
    const char* GetErrorText() override { return error_.c_str(); }

    bool ConvertTransferSyntax(int32_t, int32_t, int32_t, int32_t) override {
        return Guard([&] { return Convert(); });
    }

    bool LoadFile(const char* fileName) override {
        return Guard([&] { return Load(fileName); });
    }

    bool SaveFile(const char* fileName, int32_t, int32_t, int32_t, int32_t, int32_t, int32_t) override {
        return Guard([&] { return Save(fileName); });
    }

    bool GetString(int32_t group, int32_t element, const char** value, int32_t) override {
        if (value == nullptr) return false;
        *value = "";
        return Guard([&] {
            DcmElement* el = Find(group, element);
            if (el == nullptr || !ValueBytes(el, text_)) return false;
            *value = text_.c_str();
            return true;
        });
    }

    bool GetWideString(int32_t group, int32_t element, const char16_t** value, int32_t) override {
        if (value == nullptr) return false;
        *value = u"";
        return Guard([&] {
            DcmElement* el = Find(group, element);
            std::string bytes;
            if (el == nullptr || !ValueBytes(el, bytes)) return false;
            std::string utf8;
            if (!DecodeValue(bytes, CharacterSet(), DelimitersFor(el->getTag().getEVR()), utf8, error_))
                return false;
            wide_ = Utf8ToUtf16(utf8);
            *value = wide_.c_str();
            return true;
        });
    }

    bool GetBinary(int32_t group, int32_t element, const void** data, uint32_t* length, int32_t) override {
        if (data == nullptr || length == nullptr) return false;
        *data = nullptr;
        *length = 0;
        return Guard([&] {
            DcmElement* el = Find(group, element);
            if (el == nullptr) return false;
            if (el->ident() == EVR_SQ || el->ident() == EVR_pixelSQ) {
                error_ = TagText(group, element) + " holds no plain value";
                return false;
            }
            if (el->getTag() == DCM_PixelData) {
                E_TransferSyntax repXfer = EXS_Unknown;
                const DcmRepresentationParameter* repParam = nullptr;
                OFstatic_cast(DcmPixelData*, el)->getCurrentRepresentationKey(repXfer, repParam);
                if (DcmXfer(repXfer).isEncapsulated()) {
                    error_ = "The pixel data is still compressed";
                    return false;
                }
            }
            const Uint32 len = el->getLength();
            binary_.resize(len);
            if (len > 0) {
                OFCondition cond = el->getPartialValue(binary_.data(), 0, len, nullptr, EBO_LittleEndian);
                if (cond.bad()) {
                    error_ = "Cannot read " + TagText(group, element) + ": " + cond.text();
                    return false;
                }
            }
            *data = binary_.data();
            *length = len;
            return true;
        });
    }

    void SetString(int32_t group, int32_t element, const char* value, int32_t) override {
        Guard([&] { return Put(group, element, value != nullptr ? std::string(value) : std::string()); });
    }

    void SetWideString(int32_t group, int32_t element, const char16_t* value, int32_t) override {
        Guard([&] {
            const std::string utf8 = Utf16ToUtf8(value != nullptr ? std::u16string_view(value) : std::u16string_view());
            std::string encoded;
            if (EncodeValue(utf8, CharacterSet(), encoded)) return Put(group, element, encoded);
            // Not representable in the object's character set: the object switches to UTF-8,
            // with what it already holds converted where that is possible.
            DcmDataset* ds = file_->getDataset();
            if (ds->convertToUTF8().bad()) error_ = "Values already held could not be converted to UTF-8";
            if (!Put(0x0008, 0x0005, "ISO_IR 192")) return false;
            return Put(group, element, utf8);
        });
    }

    void SetCharacterSet(const char* term) override {
        Guard([&] { return Put(0x0008, 0x0005, term != nullptr ? std::string(term) : std::string()); });
    }

    void Release() override { delete this; }

private:
    // Runs one operation: every failure (also an exception) becomes false and an error text.
    template <class F>
    bool Guard(F&& f) {
        try {
            return f();
        } catch (const std::exception& e) {
            error_ = std::string("Internal error: ") + e.what();
        } catch (...) {
            error_ = "Internal error";
        }
        return false;
    }

    DcmElement* Find(int32_t group, int32_t element) {
        DcmItem* holder = group == 0x0002 ? static_cast<DcmItem*>(file_->getMetaInfo())
                                          : static_cast<DcmItem*>(file_->getDataset());
        DcmElement* el = nullptr;
        const DcmTagKey key(static_cast<Uint16>(group), static_cast<Uint16>(element));
        if (holder == nullptr || holder->findAndGetElement(key, el, OFFalse).bad() || el == nullptr) {
            error_ = TagText(group, element) + " is not present";
            return nullptr;
        }
        return el;
    }

    // The value's bytes: text values without their padding, others as stored (little endian).
    bool ValueBytes(DcmElement* el, std::string& out) {
        if (el->ident() == EVR_SQ || el->ident() == EVR_pixelSQ) {
            error_ = "A sequence holds no plain value";
            return false;
        }
        if (el->isaString()) {
            char* s = nullptr;
            Uint32 len = 0;
            if (el->getString(s, len).bad()) {
                error_ = "Cannot read the value";
                return false;
            }
            out.assign(s != nullptr ? s : "", s != nullptr ? len : 0);
            const std::size_t zero = out.find('\0');
            if (zero != std::string::npos) out.resize(zero);
            while (!out.empty() && out.back() == ' ') out.pop_back();
            return true;
        }
        const Uint32 len = el->getLength();
        out.assign(len, '\0');
        if (len > 0 && el->getPartialValue(out.data(), 0, len, nullptr, EBO_LittleEndian).bad()) {
            error_ = "Cannot read the value";
            return false;
        }
        return true;
    }

    std::string CharacterSet() {
        OFString value;
        if (file_->getDataset()->findAndGetOFStringArray(DCM_SpecificCharacterSet, value).bad()) return {};
        return std::string(value.c_str(), value.length());
    }

    bool Put(int32_t group, int32_t element, const std::string& value) {
        DcmItem* holder = group == 0x0002 ? static_cast<DcmItem*>(file_->getMetaInfo())
                                          : static_cast<DcmItem*>(file_->getDataset());
        DcmTag tag(static_cast<Uint16>(group), static_cast<Uint16>(element));
        OFCondition cond;
        const DcmEVR vr = tag.getEVR();
        if (vr == EVR_UNKNOWN || vr == EVR_UN || vr == EVR_OB || vr == EVR_OW || vr == EVR_ox || vr == EVR_UNKNOWN2B) {
            // The bytes themselves become the value.
            if (vr != EVR_OW && vr != EVR_OB) tag.setVR(EVR_UN);
            if (vr == EVR_ox) tag.setVR(EVR_OB);
            cond = holder->putAndInsertUint8Array(tag, reinterpret_cast<const Uint8*>(value.data()), value.size());
        } else {
            cond = holder->putAndInsertString(tag, value.data(), static_cast<Uint32>(value.size()));
        }
        if (cond.bad()) {
            error_ = "Cannot set " + TagText(group, element) + ": " + cond.text();
            return false;
        }
        return true;
    }


    bool Save(const char* fileName) {
        if (fileName == nullptr || fileName[0] == '\0') {
            error_ = "No file name";
            return false;
        }
        DcmDataset* ds = file_->getDataset();
        OFCondition cond = file_->loadAllDataIntoMemory();
        if (cond.good() && !ds->canWriteXfer(xfer_)) {
            error_ = std::string("The data cannot be written as ") + DcmXfer(xfer_).getXferName();
            return false;
        }
        // A temporary file beside the target, renamed over it: a reader never sees half a file,
        // and a failed write leaves the target as it was.
        static std::atomic<unsigned> counter{0};
        std::string temp;
        int fd = -1;
        for (int attempt = 0; attempt < 100 && fd < 0; ++attempt) {
            temp = std::string(fileName) + ".~" + std::to_string(::getpid()) + "-" + std::to_string(counter++);
            fd = ::open(temp.c_str(), O_CREAT | O_EXCL | O_WRONLY | O_CLOEXEC, 0666);
            if (fd < 0 && errno != EEXIST) break;
        }
        if (fd < 0) {
            error_ = std::string("Cannot create a file beside \"") + fileName + "\": " + ErrnoText(errno);
            return false;
        }
        ::close(fd);
        // DCMTK does not check the close of the file it writes: the last block lost to a full
        // disk is noticed only by the error number its write left behind.
        errno = 0;
        if (cond.good())
            cond = file_->saveFile(temp.c_str(), xfer_, EET_ExplicitLength, EGL_recalcGL, EPD_noChange, 0, 0,
                                   EWM_fileformat);
        const int written = errno;
        const bool lost = written == ENOSPC || written == EDQUOT || written == EFBIG || written == EIO;
        if (cond.bad() || lost) {
            ::unlink(temp.c_str());
            error_ = std::string("Cannot write \"") + fileName + "\": " + (cond.bad() ? cond.text() : "the file was cut") +
                     (written != 0 ? ": " + ErrnoText(written) : std::string());
            return false;
        }
        if (std::rename(temp.c_str(), fileName) != 0) {
            error_ = std::string("Cannot replace \"") + fileName + "\": " + ErrnoText(errno);
            ::unlink(temp.c_str());
            return false;
        }
        return true;
    }

    std::string text_;
    std::u16string wide_;
    std::string binary_;
};

// DCMTK numbers the anchors of a report from a process-wide counter, so two renderings of one
// report differ in length: the size call keeps its text for the fill call of the same thread.
struct RenderedReport {
    std::thread::id thread;
    std::string fileName;
    std::string html;
};
std::mutex g_reportsMutex;
std::vector<RenderedReport> g_reports;  // a few at most: one per thread between its two calls

void KeepReport(const std::string& fileName, std::string html) {
    std::lock_guard<std::mutex> lock(g_reportsMutex);
    const std::thread::id self = std::this_thread::get_id();
    for (RenderedReport& r : g_reports) {
        if (r.thread == self) {
            r.fileName = fileName;
            r.html = std::move(html);
            return;
        }
    }
    if (g_reports.size() >= 16) g_reports.erase(g_reports.begin());
    g_reports.push_back(RenderedReport{self, fileName, std::move(html)});
}

bool TakeReport(const std::string& fileName, std::string& html) {
    std::lock_guard<std::mutex> lock(g_reportsMutex);
    const std::thread::id self = std::this_thread::get_id();
    for (auto it = g_reports.begin(); it != g_reports.end(); ++it) {
        if (it->thread == self && it->fileName == fileName) {
            html = std::move(it->html);
            g_reports.erase(it);
            return true;
        }
    }
    return false;
}

// Sizes (mode 180, no buffer) and fills (mode 164) the HTML text of a structured report.
int32_t ConvertSR(const char* fileName, char* buffer, int32_t* size, int32_t mode) {
    if (size == nullptr || fileName == nullptr) return 0;
    const bool sizing = mode == 180 && buffer == nullptr;
    const bool filling = mode == 164 && buffer != nullptr;
    if (!sizing && !filling) return 0;
    std::string html, error;
    if (!(filling && TakeReport(fileName, html)) && !RenderStructuredReportHtml(fileName, html, error)) return 0;
    if (html.size() + 1 > 0x7FFFFFFFu) return 0;
    const int32_t needed = static_cast<int32_t>(html.size() + 1);
    if (sizing) {
        *size = needed;
        KeepReport(fileName, std::move(html));
        return 1;
    }
    if (*size < needed) {
        *size = needed;
        KeepReport(fileName, std::move(html));
        return 0;
    }
    std::memcpy(buffer, html.c_str(), html.size() + 1);
    *size = needed;
    return 1;
}

}  // namespace
}  // namespace vex::dicomlib

VEX_EXPORT vex::dicomlib::TDicomDataset* CreateDataset() {
    try {
        return new vex::dicomlib::Dataset();
    } catch (...) {
        return nullptr;
    }
}

VEX_EXPORT void SetDebugOutput(VexDebugOutputFn output) { vex::dicomlib::g_debugOutput.store(output); }

// File name, buffer or null, size in/out, 0, 58, mode (180: size only; 164: fill).
VEX_EXPORT int32_t ConvertSR2Html(const char* fileName, char* buffer, int32_t* size, int32_t, int32_t,
                                  int32_t mode) {
    try {
        return vex::dicomlib::ConvertSR(fileName, buffer, size, mode);
    } catch (...) {
        return 0;
    }
}
