// Parsing "OverlayMapping.script" and handing the definitions to the panes.

#include "ViewerPlugin/transfer/OverlayScript.h"

#include <array>
#include <string>

#include "ViewerPlugin/core/Log.h"
#include "ViewerPlugin/core/Numbers.h"
#include "ViewerPlugin/core/Strings.h"
#include "ViewerPlugin/text/Text.h"
#include "ViewerPlugin/transfer/ViewManager.h"
#include "ViewerPlugin/view/pane/TdView.h"

namespace vex {

namespace {

constexpr std::string_view kTag = "ApplyOverlayScript";
constexpr std::string_view kEmptyTemplate = "[EMPTY]";

// Text[0], the SOP class UID, stays empty, and every label slot starts as "[EMPTY]", so a first
// label statement "Name=Patient;" makes that label "[EMPTY]Patient;".
TdcmOverlay NewDefinition() {
    TdcmOverlay d;
    for (size_t i = 1; i < d.Text.size(); ++i) d.Text[i] = std::string(kEmptyTemplate);
    return d;
}

// The first "//" anywhere cuts the line, even one inside a value.
std::string_view WithoutComment(std::string_view line) {
    const size_t comment = line.find("//");
    return comment == std::string_view::npos ? line : line.substr(0, comment);
}

}  // namespace

std::string GetScriptValue(std::string_view line) {
    line = WithoutComment(line);
    const size_t eq = line.find('=');
    // Without "=" the value starts at the line's first character. Spaces are kept, so "Name =
    // Patient;" gives " Patient;".
    const size_t start = eq == std::string_view::npos ? 0 : eq + 1;
    const size_t semi = line.find(';', start);
    if (semi == std::string_view::npos) return {};
    return std::string(line.substr(start, semi - start + 1));
}

std::vector<std::string> OverlayScriptLines(std::string_view bytes) {
    // Bytes that are valid UTF-8 are kept as they are; any other bytes are read as Windows-1252.
    const std::string text = IsValidUtf8(bytes) ? std::string(bytes) : Cp1252ToUtf8(bytes);
    std::vector<std::string> lines;
    size_t start = 0;
    // A final "\n" adds no empty last line, because the loop stops when start reaches the end; an
    // empty line inside the text does become an empty string.
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        std::string line = text.substr(start, end - start);
        if (!line.empty() && line.back() == '\r') line.pop_back();
        lines.push_back(std::move(line));
        start = end + 1;
    }
    return lines;
}

// Definitions are built in a local array, so `out` is replaced only once a BEGIN has been seen.
bool ParseOverlayScript(const std::vector<std::string>& lines, TdcmOverlayArray& out) {
    TLog& log = TLog::GetInstance();
    TdcmOverlayArray parsed;
    bool opened = false;
    std::array<bool, kOverlaySlotNames.size()> cut{};  // labels of the open definition that reached the bound
    for (size_t n = 0; n < lines.size(); ++n) {
        const std::string& line = lines[n];
        if (line == "BEGIN") {
            // The 1001st BEGIN stops the parse; the definitions read so far are kept.
            if (parsed.size() >= kMaxOverlayDefinitions) {
                log.Log(TLog::Warning, kTag,
                        "More than " + IntToStr(static_cast<int64_t>(kMaxOverlayDefinitions)) +
                            " definitions: the rest of the script is ignored");
                break;
            }
            parsed.push_back(NewDefinition());
            opened = true;
            cut.fill(false);
            continue;
        }
        // Lines before the first BEGIN are skipped.
        if (!opened) continue;
        // Keys are sought in the statement only: a comment may name any of them.
        const std::string_view statement = WithoutComment(line);
        TdcmOverlay& d = parsed.back();
        const std::string value = GetScriptValue(line);
        // The value without its closing ";", so "Patient;" becomes "Patient".
        const std::string bare = value.empty() ? std::string() : value.substr(0, value.size() - 1);
        // Any statement containing "SOPClassUID" sets the UID, and the last such statement wins.
        if (statement.find("SOPClassUID") != std::string_view::npos) d.Text[0] = Trim(bare);
        for (size_t slot = 0; slot < kOverlaySlotNames.size(); ++slot) {
            // A substring match, so one statement feeds every slot whose name it contains, and may
            // also set Color.
            if (statement.find(kOverlaySlotNames[slot]) == std::string_view::npos) continue;
            std::string& label = d.Text[slot + 1];
            // Once a slot is cut, its later statements in this definition are skipped even if they
            // are shorter.
            if (cut[slot]) continue;
            // A 4090-byte label takes a 6-byte value, reaching exactly 4096; a 7-byte value cuts
            // the slot.
            if (label.size() + value.size() <= kMaxOverlayLabelBytes) {
                label += value;
                continue;
            }
            cut[slot] = true;
            log.Log(TLog::Warning, kTag,
                    std::string(kOverlaySlotNames[slot]) + " would be longer than " +
                        IntToStr(static_cast<int64_t>(kMaxOverlayLabelBytes)) + " bytes: its statements from line " +
                        IntToStr(static_cast<int64_t>(n + 1)) + " on are ignored");
        }
        if (statement.find("Color") != std::string_view::npos) {
            int32_t color = 0;
            // If parsing fails, Color keeps its earlier value.
            if (TryStrToInt(Trim(bare), color)) d.Color = color;
            else log.Log(TLog::Warning, kTag, "Color is no integer in line " + IntToStr(static_cast<int64_t>(n + 1)) + ": " + line);
        }
    }
    // BEGIN lines with no statements still succeed, giving definitions that hold only their
    // defaults.
    if (!opened) return false;
    out = std::move(parsed);
    return true;
}

bool TViewManager::ApplyOverlayScript(const std::vector<std::string>& lines) {
    // overlays_ is replaced only when the parse succeeds.
    if (!ParseOverlayScript(lines, overlays_)) {
        TLog::GetInstance().Log(TLog::Warning, kTag, "No definition in the script");
        return false;
    }
    // Views are numbered from 1 through Count().
    for (int32_t k = 1; k <= Count(); ++k) {
        TdView& view = GetView(k);
        view.OverlayFormats(overlays_);
        // Every pane gets the new formats and a repaint, but only panes with a DICOM file name and
        // no assigned picture rebuild and lay out their label text.
        if (!view.GetDCMfilename().empty() && !view.PictureAssigned) {
            view.UpdateOverlayText();
            view.LayoutOverlayLabels();
        }
        view.RequestRepaint();
    }
    return true;
}

bool TViewManager::ApplyOverlayScriptText(std::string_view bytes) { return ApplyOverlayScript(OverlayScriptLines(bytes)); }

}  // namespace vex
