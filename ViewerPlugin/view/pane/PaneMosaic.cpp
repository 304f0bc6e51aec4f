// Sub-panes laid out in a grid and filled from the presentation state's image list; the link
// icon; reloading the shown frame.

#include <algorithm>
#include <memory>

#include "ViewerPlugin/core/Logger.h"
#include "ViewerPlugin/core/Numbers.h"
#include "ViewerPlugin/dicom/DatasetTree.h"
#include "ViewerPlugin/dicom/PresentationState.h"
#include "ViewerPlugin/view/pane/TdView.h"
#include "platform/UiDispatcher.h"

namespace vex {

void TdView::SetChainLinkType(uint8_t type) {
    FChainLinkType = type;
    if (const char* resource = ChainBitmapResource(type)) ChainImage.Resource = resource;
    ChainImage.Invalidate();
}

void TdView::PostChainLinkType(platform::IUiDispatcher& dispatcher, uint8_t type) {
    // The task may run after the pane is gone: it then does nothing.
    std::weak_ptr<int> alive = lifeToken_;
    dispatcher.Post([this, alive, type]() {
        if (alive.lock()) SetChainLinkType(type);
    });
}

int32_t TdView::DCMgetZDim() const { return std::max(FFileCount, FDicomInfo.Frames); }

std::string TdView::getFilenameWithFRMSuffix() const {
    if (FDCMfilename.empty()) return std::string();
    if (DCMgetZDim() < 2) return FDCMfilename;
    return FDCMfilename + "#FRM" + IntToStr(FCurrentFrame);
}

void TdView::ReloadCurrentFrame() {
    if (FDCMfilename.empty()) return;
    if (FListInName && FFileList.size() > 1) {
        // A list given by name is loaded again as the list, at the file shown: its first file's
        // name with a frame suffix would name a frame that file does not have.
        std::string list;
        for (const std::string& name : FFileList) list += (list.empty() ? "" : "*") + name;
        const int32_t file = FCurrentFrame;
        SetDCMfilename(list);
        if (file > 1) SetDCMslice(file);
        return;
    }
    SetDCMfilename(getFilenameWithFRMSuffix());
}

void TdView::SetMosaicGrid(int32_t rows, int32_t cols) {
    rows = std::max(0, rows);
    cols = std::max(0, cols);
    FMosaicViews.clear();
    FMosaicRows = rows;
    FMosaicCols = cols;
    const int64_t count = static_cast<int64_t>(rows) * cols;
    for (int64_t i = 0; i < count; ++i) {
        auto child = std::make_unique<TdView>(TPaneOwnerKind::Pane, this);
        child->Name = "MosaicView" + IntToStr(i + 1);
        child->Visible = false;
        FMosaicViews.emplace_back(child->Name, std::move(child));
    }
    NotifyStateChange();
}

void TdView::HideMosaicViews() {
    for (auto& entry : FMosaicViews) entry.second->Visible = false;
}

bool TdView::LayoutMosaicViews() {
    SetRedraw(true);
    HideMosaicViews();
    const int32_t reserved = ScrollBar.Visible ? ScrollBar.Width + 3 : 0;
    if (FMosaicRows > 0 && FMosaicCols > 0) {
        const int32_t cellW = (Width - reserved) / FMosaicCols;
        const int32_t cellH = BgrPanel.Height / FMosaicRows;
        for (int32_t r = 0; r < FMosaicRows; ++r) {
            for (int32_t c = 0; c < FMosaicCols; ++c) {
                const size_t index = static_cast<size_t>(r) * static_cast<size_t>(FMosaicCols) + static_cast<size_t>(c);
                if (index >= FMosaicViews.size()) continue;
                TdView& child = *FMosaicViews[index].second;
                child.SetPaneBounds(cellW * c, cellH * r, cellW, cellH);
                child.Visible = true;
                child.SetDCMfilename(std::string());
                if (child.FSelected) child.SetSelectionFrame(true);
            }
        }
    }
    SetRedraw(false);
    RequestRepaint();
    FillMosaicViews();
    return true;
}

void TdView::FillMosaicViews() {
    std::string name;
    if (FDicomInfo.Frames > 1) {
        // A dataset holding only the first frame serves as it is: each pane reads the frames it
        // shows from the file (and the dataset may be another pane's too).
        name = getFilenameWithFRMSuffix();
    } else {
        name = GetDCMfilename();
    }
    if (FCurrentPR == nullptr) return;
    if (!GetDCMfilename().empty())
        FKPactImgNb = FCurrentPR->GetReferencedImageIndex(FDicomInfo.SeriesInstanceUID, name) - 1;
    SetRedraw(false);
    const int64_t count = static_cast<int64_t>(FMosaicRows) * FMosaicCols;
    for (int64_t i = 1; i <= count && static_cast<size_t>(i) <= FMosaicViews.size(); ++i) {
        TdView& child = *FMosaicViews[static_cast<size_t>(i - 1)].second;
        child.ShowSpacingRuler = ShowSpacingRuler;
        if (!GetDCMfilename().empty())
            child.SetDCMfilename(GetPRImageFile(static_cast<int32_t>(FKPactImgNb + i)));
        else
            child.SetDCMfilename(std::string());
        if (i == 1 && GetDCMfilename().empty()) child.SetDCMfilename(FDCMfilename);
    }
    SetRedraw(false);
    for (auto& entry : FMosaicViews) {
        TdView& child = *entry.second;
        if (child.OwnerKind != TPaneOwnerKind::Panel) child.SelectBox.Visible = false;
        child.RequestRepaint();
    }
}

}  // namespace vex
