#pragma once
// TViewComposite: one image pane joined with the entry list of the series it shows. Entry n
// becomes a file of the day cache, which goes into the pane only when something changed (another
// file or frame, a forced reload, a placeholder shown). Every image shown is referenced by its
// series' presentation state, registered with the image registry, and keeps the pane's link icon
// up to date. User-interface thread only.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

namespace vex {

class IDatabase;
class TMetaData;
class TSyncController;
class TdView;
class TViewComposite;

using TCompositeNotify = std::function<void(TViewComposite& sender)>;

class TViewComposite {
public:
    // `view` is not owned. The registry and the synchroniser may be null (nothing registered, no
    // icon shown).
    TViewComposite(TdView* view, const TMetaData* metaData, int32_t number, std::shared_ptr<IDatabase> registry,
                   std::shared_ptr<TSyncController> sync);
    // The pane, which outlives its composite, keeps no call into it.
    ~TViewComposite();
    TViewComposite(const TViewComposite&) = delete;
    TViewComposite& operator=(const TViewComposite&) = delete;

    TdView* GetView() const { return view_; }
    int32_t GetNumber() const { return number_; }

    // Both lists replaced by copies (request paths and frame numbers, one per study-tree entry).
    void SetSeries(int32_t studyIndex, int32_t seriesIndex, const std::vector<std::string>& imageList,
                   const std::vector<std::string>& frameList);
    // Shows entry `index`: false when the entry is out of the lists ("Index error") or its file is
    // not in the day cache (the caller arranges the download); true otherwise, also when the pane
    // could not read the file (the pane then shows its own read error).
    bool LoadImage(int32_t index, bool force);
    // Sets `fileName` into the pane, registers the shown record, updates the link icon and fires
    // OnLoaded.
    void SetFilename(TdView& view, const std::string& fileName);
    // The series indexes and the number of entries; always true.
    bool GetSeriesInfo(int32_t& studyIndex, int32_t& seriesIndex, int32_t& imageCount) const;
    void SetScrollOffset(int32_t value) { scrollOffset_ = value; }
    int32_t GetScrollOffset() const { return scrollOffset_; }
    void SetCacheDir(const std::string& value) { cacheDir_ = value; }
    const std::string& GetCacheDir() const { return cacheDir_; }
    void SetMetaData(const TMetaData* value) { metaData_ = value; }
    // The pane's text overlay and scale bar.
    void SetOverlayVisible(bool value);
    bool GetOverlayVisible() const { return overlayVisible_; }
    // No series; the pane shows nothing and fits its next image.
    void ClearView();
    // After the pane was given another presentation-state container: the shown image is
    // referenced by its series' state there too, and shown again through it.
    void ReloadThroughNewContainer();

    // The cached file of entry `index` (empty when out of range or its UID is not a DICOM UID),
    // and its frame-suffixed name.
    std::string EntryFile(int32_t index) const;
    const std::vector<std::string>& ImageList() const { return imageList_; }
    const std::vector<std::string>& FrameList() const { return frameList_; }
    const std::string& LastSeriesUID() const { return lastSeriesUID_; }

    // Fired after every file set into the pane (the view manager's synchronisation).
    TCompositeNotify OnLoaded;
    // Fired when the pane was about to read again a file of the day cache that is not checked
    // against its name (replaced since it was shown): the pane read nothing. `index` is the entry
    // the pane showed (-1 when none of this series).
    std::function<void(TViewComposite& sender, int32_t index)> OnFileUnchecked;
    // Whether the pane may read `file` now: any file outside the day cache; a file of the day cache
    // once a download worker of this viewer checked it (whole, the object of its name) or wrote it.
    bool FileMayBeRead(const std::string& file) const;

private:
    // The bookkeeping of a newly shown image: its series' presentation state references it.
    void ReferenceInPresentationState(const std::string& frameName, const std::string& frameText);
    void UpdateLinkIcon(const std::string& study, const std::string& series);

    TdView* view_;
    const TMetaData* metaData_;
    int32_t number_;
    std::shared_ptr<IDatabase> registry_;
    std::shared_ptr<TSyncController> sync_;
    std::vector<std::string> imageList_;
    std::vector<std::string> frameList_;
    int32_t studyIndex_ = -1;
    int32_t seriesIndex_ = -1;
    bool busy_ = false;
    std::string cacheDir_;
    bool overlayVisible_ = true;
    std::string lastFrame_;
    int32_t lastIndex_ = -1;  // the entry last set into the pane
    int32_t scrollOffset_ = 0;
    std::string lastSeriesUID_;
    std::string lastSetFile_;    // the cached file last set into the pane
    std::string lastShownName_;  // what the pane named it afterwards
    // Frame name -> its index in the presentation state's referenced images when last seen there
    // (checked before use: a state replaced or rewritten since simply misses).
    std::unordered_map<std::string, int32_t> referencedAt_;
    std::string pendingReference_, pendingFrame_;  // set by LoadImage for SetFilename
};

}  // namespace vex
