// Fuzz target: an overlay template from the server's script, applied to a small dataset with a
// sequence; the first byte picks the frame and whether the dataset is empty.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "ViewerPlugin/dicom/DatasetTree.h"
#include "ViewerPlugin/view/tools/OverlayTemplate.h"
#include "platform/DebugOutput.h"

namespace {

std::unique_ptr<vex::TdcmHdrObj> MakeDataset() {
    auto ds = std::make_unique<vex::TdcmHdrObj>();
    ds->AddElement(0x0010, 0x0010, "DOE^JOHN^^", "PN", "PatientName", "1");
    ds->AddElement(0x0008, 0x0060, "CT", "CS", "Modality", "1");
    ds->AddElement(0x0008, 0x0020, "20040119", "DA", "StudyDate", "1");
    ds->AddElement(0x0008, 0x0030, "072730.5", "TM", "StudyTime", "1");
    ds->AddElement(0x0020, 0x0013, "7", "IS", "InstanceNumber", "1");
    vex::TdcmHdrObj* seq = ds->AddSequence(0x0040, 0x0275, "", "SQ", "RequestAttributesSequence", "1");
    if (seq) {
        for (const char* id : {"A1", "B2"}) {
            if (vex::TdcmHdrObj* item = seq->AddItem()) item->AddElement(0x0040, 0x0007, id, "LO", "", "1");
        }
    }
    return ds;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // Person names are decoded through the outside library when it is there; keep its log quiet.
    static const bool quiet = [] {
        vex::platform::SetDebugSink([](std::string_view) {});
        return true;
    }();
    (void)quiet;
    static const std::unique_ptr<vex::TdcmHdrObj> dataset = MakeDataset();
    static const vex::TdcmHdrObj empty;
    if (size < 1) return 0;
    vex::TOverlayTemplateContext ctx;
    ctx.Dataset = (data[0] & 1) ? &empty : dataset.get();
    ctx.HeaderText = "(0010,0010) =X^Y\r(0020,0013) =3\r";
    ctx.CurrentFrame = data[0] >> 4;
    ctx.WinWidth = 400;
    ctx.WinCenter = -1000.5;
    ctx.ZoomPct = (data[0] & 2) ? 0 : 150;
    ctx.PanelWidth = 512;
    ctx.ImageWidth = (data[0] & 4) ? 600 : 300;
    ctx.LabelWidth = [](std::string_view text) { return static_cast<int32_t>(text.size() * 7 % 97); };
    const std::string templ(reinterpret_cast<const char*>(data + 1), size - 1);
    (void)vex::ApplyOverlayTemplate(ctx, templ);
    return 0;
}
