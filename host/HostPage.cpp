/*
 * Turns a page source into property puts. LoadPage gets the text either by downloading an http(s)
 * address to a private temporary file and reading it back, or by reading a local file; both ways
 * are capped at kMaxPageBytes. ParsePage splits the text into numbered Name/Value puts and
 * collects one message for each line it cannot use. PutValue turns a put into the variant handed
 * to the control, and ResultText names result codes for the messages both here and in the host.
 */
#include "host/HostPage.h"

#include <unistd.h>

#include <charconv>
#include <cstdio>

#include "platform/FileIo.h"
#include "platform/Folders.h"
#include "platform/Http.h"

namespace vex::host {

namespace {

// 64 << 20 = 67,108,864 bytes (64 MiB), used both as the download limit and as the read limit.
constexpr uint64_t kMaxPageBytes = uint64_t{64} << 20;

// Accepts 1 to 64 ASCII letters, digits or underscores: "Zoom_2" passes, while "" or "Zoom-2"
// fails.
bool IsName(std::string_view name) {
    if (name.empty() || name.size() > 64) return false;
    for (const char c : name) {
        const bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_';
        if (!ok) return false;
    }
    return true;
}

// The start of a bad line for a message: up to the first blank, at most 40 bytes, printable only.
std::string LineHead(std::string_view line) {
    std::string head;
    for (const char c : line) {
        // Control bytes become '?' so the message stays on one line; bytes from 0x80 up pass
        // unchanged. For example, "ab\x01c d" gives "ab?c".
        if (c == ' ' || c == '\t' || head.size() >= 40) break;
        head += (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) ? '?' : c;
    }
    return head;
}

}  // namespace

TPage ParsePage(std::string_view text) {
    TPage page;
    // A UTF-8 byte-order mark is dropped only at the very start of the text.
    if (text.substr(0, 3) == "\xEF\xBB\xBF") text.remove_prefix(3);
    int number = 0;
    while (!text.empty()) {
        // Without a newline, end is npos: substr takes the rest and the whole text is consumed, so
        // a last line without a newline still counts.
        const size_t end = text.find('\n');
        std::string_view line = text.substr(0, end);
        text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
        // The number goes up before empty lines are skipped, so reported numbers match the file's
        // own lines.
        ++number;
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        if (line.empty()) continue;
        const size_t tab = line.find('\t');
        if (tab == std::string_view::npos) {
            page.Errors.push_back("page line " + std::to_string(number) + " (\"" + LineHead(line) +
                                  "\") has no TAB between name and value");
            continue;
        }
        const std::string_view name = line.substr(0, tab);
        if (!IsName(name)) {
            page.Errors.push_back("page line " + std::to_string(number) + " (\"" + LineHead(name) +
                                  "\") does not begin with a property name");
            continue;
        }
        // The value is everything after the first TAB: "Zoom\t2\t3" gives the name "Zoom" and the
        // value "2\t3".
        page.Puts.push_back({std::string(name), std::string(line.substr(tab + 1)), number});
    }
    return page;
}

component::TVariant PutValue(const TPagePut& put) {
    std::string_view name = put.Name;
    static constexpr std::string_view kCount = "SetImageCount";
    bool isCount = name.size() == kCount.size();
    // OR-ing with 0x20 folds ASCII case, so "setimagecount" matches too.
    for (size_t i = 0; isCount && i < name.size(); ++i)
        isCount = (name[i] | 0x20) == (kCount[i] | 0x20);
    if (isCount && !put.Value.empty()) {
        int32_t value = 0;
        const char* first = put.Value.data();
        const char* last = first + put.Value.size();
        // The text must be a complete decimal that fits int32: "12" becomes the integer 12, while
        // "12x", " 12", "+12" and "99999999999" stay text.
        const auto [end, ec] = std::from_chars(first, last, value);
        if (ec == std::errc() && end == last) return component::TVariant(value);
    }
    return component::TVariant(put.Value);
}

bool LoadPage(const std::string& source, std::string& text, std::string& error) {
    if (source.rfind("http://", 0) == 0 || source.rfind("https://", 0) == 0) {
        if (!platform::IsHttpUrl(source)) {
            error = "not an http(s) address: " + source;
            return false;
        }
        std::string tempError;
        const std::string folder = platform::PrivateTempRoot(&tempError);
        if (folder.empty()) {
            error = "no private temporary folder: " + tempError;
            return false;
        }
        // The process id keeps two hosts running at once from writing the same temporary file.
        const std::string file = folder + "vexhost-page-" + std::to_string(::getpid()) + ".txt";
        platform::THttpOptions options;
        options.UserAgent = "VeX host";
        options.MaxBytes = static_cast<int64_t>(kMaxPageBytes);
        platform::THttpClient client(options);
        const platform::THttpResult result = client.GetToFile(source, file);
        if (!result.ok()) {
            // With no HTTP status (0), only the reason is shown; otherwise it reads like "(HTTP
            // 404, <reason>)".
            error = "cannot load the page (" + (result.Status ? "HTTP " + std::to_string(result.Status) + ", " : "") +
                    result.Reason + ")";
            ::unlink(file.c_str());
            return false;
        }
        // The temporary file is removed whether or not reading it worked; on failure, error is
        // whatever ReadRegularFile reported.
        const platform::ReadResult read = platform::ReadRegularFile(file, text, kMaxPageBytes, &error);
        ::unlink(file.c_str());
        return read == platform::ReadResult::Ok;
    }
    switch (platform::ReadRegularFile(source, text, kMaxPageBytes, &error)) {
        case platform::ReadResult::Ok: return true;
        // Only a missing file gets a message here; every other failure keeps the message from
        // ReadRegularFile.
        case platform::ReadResult::Missing: error = "no page file " + source; return false;
        default: return false;
    }
}

std::string ResultText(component::HRESULT hr) {
    using namespace component;
    switch (hr) {
        case S_OK: return "S_OK";
        case S_FALSE: return "S_FALSE";
        case E_NOTIMPL: return "E_NOTIMPL";
        case E_NOINTERFACE: return "E_NOINTERFACE";
        case E_POINTER: return "E_POINTER";
        case E_FAIL: return "E_FAIL";
        case E_INVALIDARG: return "E_INVALIDARG";
        case CLASS_E_CLASSNOTAVAILABLE: return "CLASS_E_CLASSNOTAVAILABLE";
        case DISP_E_MEMBERNOTFOUND: return "DISP_E_MEMBERNOTFOUND";
        case DISP_E_TYPEMISMATCH: return "DISP_E_TYPEMISMATCH";
        case DISP_E_UNKNOWNNAME: return "DISP_E_UNKNOWNNAME";
        case DISP_E_BADPARAMCOUNT: return "DISP_E_BADPARAMCOUNT";
        case RPC_E_WRONG_THREAD: return "RPC_E_WRONG_THREAD";
        default: break;
    }
    // Codes not listed above print as 8 upper-case hex digits: 0x1234 becomes "0x00001234".
    char buffer[16];
    std::snprintf(buffer, sizeof buffer, "0x%08X", static_cast<unsigned>(hr));
    return buffer;
}

}  // namespace vex::host
