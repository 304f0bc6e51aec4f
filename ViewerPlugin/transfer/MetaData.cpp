/*
 * Holds a study-to-series tree and answers queries over it. TSortedUIDList keeps each level as a
 * vector of UID and owned-object pairs, sorted by CompareText and searched by binary search.
 * TMetaData fills it through AddImage or AddHostLists, and both go through DescribedSeries to find
 * or create the study and series. Readers reach a series either by its two UIDs (FindSeries) or by
 * sorted position (SeriesByIndex, which clamps). After building, the only per-series state that
 * changes is the scroll-position lines and the Loaded flag, and problems are logged as warnings or
 * errors through the TLog singleton.
 */
#include "ViewerPlugin/transfer/MetaData.h"

#include <algorithm>

#include "ViewerPlugin/core/Log.h"
#include "ViewerPlugin/core/Numbers.h"

namespace vex {
namespace {

// Only ASCII capitals are folded; every other byte, non-ASCII ones included, compares by its raw
// value.
char Lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c; }

// Text order ignoring case; for UIDs (digits and dots) plain character order.
int CompareText(std::string_view a, std::string_view b) {
    // Compares the common prefix byte by byte after folding; when it is equal the shorter text
    // sorts first, so "ab" comes before "ABC" and "ab" equals "AB".
    const size_t n = std::min(a.size(), b.size());
    for (size_t i = 0; i < n; ++i) {
        const auto ca = static_cast<unsigned char>(Lower(a[i]));
        const auto cb = static_cast<unsigned char>(Lower(b[i]));
        if (ca != cb) return ca < cb ? -1 : 1;
    }
    return a.size() == b.size() ? 0 : (a.size() < b.size() ? -1 : 1);
}

// The pane number of a scroll-position line, i.e. the text before "=".
std::string_view LineName(std::string_view line) { return line.substr(0, line.find('=')); }

// Empty when the line has no "=", whereas LineName then yields the whole line.
std::string_view LineValue(std::string_view line) {
    const size_t eq = line.find('=');
    return eq == std::string_view::npos ? std::string_view() : line.substr(eq + 1);
}

// Both helpers forward to the TLog singleton with the given tag, so every message of this file
// goes to the same log.
void Warn(std::string_view tag, std::string_view text) { TLog::GetInstance().Log(TLog::Warning, tag, text); }
void Error(std::string_view tag, std::string_view text) { TLog::GetInstance().Log(TLog::Error, tag, text); }

}  // namespace

template <class T>
size_t TSortedUIDList<T>::LowerBound(std::string_view uid) const {
    // Binary search for the first item not less than uid; it holds only because every insertion
    // goes through FindOrAdd, which keeps items_ in CompareText order.
    auto it = std::lower_bound(items_.begin(), items_.end(), uid,
                               [](const auto& item, std::string_view key) { return CompareText(item.first, key) < 0; });
    return static_cast<size_t>(it - items_.begin());
}

template <class T>
long TSortedUIDList<T>::IndexOf(std::string_view uid) const {
    const size_t i = LowerBound(uid);
    // The lower bound is a hit only when it compares equal; otherwise it is where the absent UID
    // would go.
    if (i < items_.size() && CompareText(items_[i].first, uid) == 0) return static_cast<long>(i);
    return -1;
}

template <class T>
T& TSortedUIDList<T>::FindOrAdd(std::string_view uid) {
    const size_t i = LowerBound(uid);
    if (i < items_.size() && CompareText(items_[i].first, uid) == 0) return *items_[i].second;
    // Inserting at the lower bound keeps the order. The vector may move its pairs, but each object
    // lives behind its unique_ptr, so references returned earlier (a series held while its frames
    // are added, say) stay valid.
    auto it = items_.emplace(items_.begin() + static_cast<long>(i), std::string(uid), std::make_unique<T>());
    return *it->second;
}

// The member templates are defined in this file, so only these two element types get definitions
// that other files can link against.
template class TSortedUIDList<TStudyInfo>;
template class TSortedUIDList<TSeriesInfo>;

// Scans for "@#" pairs, each closing the item begun after the previous pair. Example: "a@#b@#c"
// gives "a" and "b" and drops "c"; "@#@#" gives two empty items; an "@" not followed by "#" stays
// in the item; empty text gives no items.
std::vector<std::string> TMetaData::SplitHostList(std::string_view text) {
    std::vector<std::string> items;
    size_t start = 0;
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '@') continue;
        if (i + 1 < text.size() && text[i + 1] == '#') {
            items.emplace_back(text.substr(start, i - start));
            start = i + 2;
            // Steps over the "#" so it cannot take part in the next match.
            ++i;
        } else if (i + 1 == text.size()) {
            items.emplace_back(text.substr(start));
        }
    }
    return items;
}

bool TMetaData::AddImage(std::string_view studyUID, std::string_view studyDescription, std::string_view seriesUID,
                         std::string_view seriesDescription, std::string_view imageUID, std::string_view frameNumber) {
    // All three UIDs are checked before the tree is touched, so a rejected call creates no study
    // or series.
    if (!IsDicomUID(studyUID) || !IsDicomUID(seriesUID) || !IsDicomUID(imageUID)) return false;
    TSeriesInfo& series = DescribedSeries(studyUID, studyDescription, seriesUID, seriesDescription);
    // Images and Frames grow together, so one index addresses an entry's UID and its frame number.
    series.Images.emplace_back(imageUID);
    series.Frames.emplace_back(frameNumber);
    return true;
}

TSeriesInfo& TMetaData::DescribedSeries(std::string_view studyUID, std::string_view studyDescription,
                                        std::string_view seriesUID, std::string_view seriesDescription) {
    TStudyInfo& study = Studies.FindOrAdd(studyUID);
    // Descriptions are overwritten on every call, so the last image added to a study or series
    // decides its description.
    study.Description = studyDescription;
    TSeriesInfo& series = study.Series.FindOrAdd(seriesUID);
    series.Description = seriesDescription;
    return series;
}

int32_t TMetaData::AddHostLists(const THostLists& lists) {
    static constexpr std::string_view kTag = "AddHostLists";
    int32_t added = 0;
    int64_t entries = 0;
    // Counts the entries already in the tree, so the kMaxTreeEntries bound covers earlier calls
    // and AddImage entries as well as this call.
    for (size_t s = 0; s < Studies.Count(); ++s) {
        const TStudyInfo& study = Studies.Object(s);
        for (size_t k = 0; k < study.Series.Count(); ++k) entries += static_cast<int64_t>(study.Series.Object(k).Images.size());
    }
    for (int32_t i = 0; i < lists.ImageCount; ++i) {
        // Checked inside the loop, so a short NumFrames list stops at the first image and nothing
        // is added.
        if (lists.NumFrames.size() < static_cast<size_t>(lists.ImageCount)) break;
        int32_t frames = 1;
        // frames starts at 1 and a parsed 0 is raised to 1; a negative count skips the image
        // without a log.
        if (TryStrToInt(lists.NumFrames[static_cast<size_t>(i)], frames) && frames == 0) frames = 1;
        if (frames < 0) continue;
        // One page value must not freeze the start or exhaust memory.
        if (frames > kMaxFramesPerImage) {
            Error(kTag, "NumFrames item " + IntToStr(i) + " (" + IntToStr(frames) + " frames) exceeds " +
                            IntToStr(kMaxFramesPerImage) + " frames - image left out");
            continue;
        }
        // The sum is taken in 64 bits. Example: with 999,998 entries, an image of 2 frames reaches
        // exactly 1,000,000 and is added, while one of 3 frames is left out.
        if (entries + frames > kMaxTreeEntries) {
            Error(kTag, "NumFrames item " + IntToStr(i) + " (" + IntToStr(frames) + " frames) would grow the tree past " +
                            IntToStr(kMaxTreeEntries) + " entries - image left out");
            continue;
        }

        // A UID list shorter than the image count lends its item 0.
        struct UidItem {
            const char* list;
            const std::vector<std::string>* items;
            std::string_view uid;
            size_t position = 0;
        };
        UidItem uids[] = {{"LoadStudy", &lists.LoadStudy, {}}, {"LoadSeries", &lists.LoadSeries, {}},
                          {"LoadImageUID", &lists.LoadImageUID, {}}};
        bool valid = true;
        // The lists are checked in the order study, series, image, and the first failure stops the
        // check, so at most one error is logged per image.
        for (auto& u : uids) {
            // Example: with LoadStudy holding one item and ImageCount 4, every image takes study
            // item 0, while the other lists give item i wherever they have one.
            u.position = static_cast<size_t>(i) < u.items->size() ? static_cast<size_t>(i) : 0;
            if (u.items->empty()) {
                Error(kTag, std::string(u.list) + " has no item for image " + IntToStr(i) + " - image left out");
                valid = false;
                break;
            }
            u.uid = (*u.items)[u.position];
            if (!IsDicomUID(u.uid)) {
                Error(kTag, std::string(u.list) + " item " + IntToStr(static_cast<int64_t>(u.position)) +
                                " (image " + IntToStr(i) + ") is not a valid UID - image left out");
                valid = false;
                break;
            }
        }
        if (!valid) continue;
        // The descriptions are views into the host lists; DescribedSeries copies them into
        // std::string fields, and the UID entries are built as new strings too.
        auto description = [i](const std::vector<std::string>& items) -> std::string_view {
            return static_cast<size_t>(i) < items.size() ? std::string_view(items[static_cast<size_t>(i)])
                                                         : std::string_view();
        };
        TSeriesInfo& series =
            DescribedSeries(uids[0].uid, description(lists.LoadDescStudy), uids[1].uid, description(lists.LoadDesc));
        // One entry per frame, numbered from 1: an image of 3 frames adds its UID three times with
        // the frame texts "1", "2" and "3".
        for (int32_t f = 1; f <= frames; ++f) {
            series.Images.emplace_back(uids[2].uid);
            series.Frames.emplace_back(IntToStr(f));
        }
        // Only images actually added count toward the bound and toward the return value.
        entries += frames;
        ++added;
    }
    return added;
}

// A const method can hand out a mutable series because TSortedUIDList::Find returns a plain
// pointer to the owned object; the setters rely on this.
TSeriesInfo* TMetaData::FindSeries(std::string_view studyUID, std::string_view seriesUID) const {
    const TStudyInfo* study = Studies.Find(studyUID);
    return study == nullptr ? nullptr : study->Series.Find(seriesUID);
}

void TMetaData::GetStudyUIDs(std::vector<std::string>& list) const {
    // Appends in sorted UID order without clearing list; the other UID readers below append the
    // same way.
    for (size_t i = 0; i < Studies.Count(); ++i) list.push_back(Studies.UID(i));
}

void TMetaData::GetSeriesUIDs(std::string_view studyUID, std::vector<std::string>& list) const {
    const TStudyInfo* study = Studies.Find(studyUID);
    if (study == nullptr) return;
    for (size_t i = 0; i < study->Series.Count(); ++i) list.push_back(study->Series.UID(i));
}

void TMetaData::GetImageRequestList(std::string_view studyUID, std::string_view seriesUID,
                                    std::vector<std::string>& list) const {
    const TSeriesInfo* series = FindSeries(studyUID, seriesUID);
    if (series == nullptr) return;
    // One request path per entry, so a multi-frame image appears once per frame.
    for (const auto& uid : series->Images) list.push_back(std::string(kImageRequestPath) + uid);
}

void TMetaData::GetFrameList(std::string_view studyUID, std::string_view seriesUID,
                             std::vector<std::string>& list) const {
    const TSeriesInfo* series = FindSeries(studyUID, seriesUID);
    if (series == nullptr) return;
    list.insert(list.end(), series->Frames.begin(), series->Frames.end());
}

int32_t TMetaData::GetFrameCount(std::string_view studyUID, std::string_view seriesUID) const {
    const TSeriesInfo* series = FindSeries(studyUID, seriesUID);
    // Counts entries, not distinct images: a series of one 3-frame image gives 3.
    return series == nullptr ? 0 : static_cast<int32_t>(series->Images.size());
}

void TMetaData::GetStudyDescription(std::string_view studyUID, std::string& text) const {
    // text is left unchanged when the study is absent.
    if (const TStudyInfo* study = Studies.Find(studyUID)) text = study->Description;
}

void TMetaData::GetSeriesDescription(std::string_view studyUID, std::string_view seriesUID, std::string& text) const {
    if (const TSeriesInfo* series = FindSeries(studyUID, seriesUID)) text = series->Description;
}

int32_t TMetaData::StudyUIDToIndex(std::string_view studyUID) const {
    const long i = Studies.IndexOf(studyUID);
    // An absent UID gives -1 with a warning; the cast to int32_t keeps -1 and every index of the
    // tree.
    if (i < 0) Warn("StudyUIDToIndex", "uid not found: " + std::string(studyUID));
    return static_cast<int32_t>(i);
}

int32_t TMetaData::ImageUIDToIndex(std::string_view studyUID, std::string_view seriesUID,
                                   std::string_view sopUID) const {
    // Fails early with the study warning; otherwise FindSeries searches the study again to reach
    // the series.
    if (StudyUIDToIndex(studyUID) < 0) return -1;
    const TSeriesInfo* series = FindSeries(studyUID, seriesUID);
    if (series == nullptr) {
        Warn("ImageUIDToIndex", "serInstUID not found: " + std::string(seriesUID));
        return -1;
    }
    // Exact, case-sensitive string comparison, unlike the tree's lookup; a multi-frame image
    // yields the index of its first entry, frame 1.
    const auto it = std::find(series->Images.begin(), series->Images.end(), sopUID);
    if (it == series->Images.end()) {
        Warn("ImageUIDToIndex", "Index not found: " + std::string(sopUID));
        return -1;
    }
    return static_cast<int32_t>(it - series->Images.begin());
}

void TMetaData::SetScrollPosition(std::string_view studyUID, std::string_view seriesUID, int32_t position,
                                  int32_t pane) {
    TSeriesInfo* series = FindSeries(studyUID, seriesUID);
    if (series == nullptr) return;
    const std::string name = IntToStr(pane);
    auto& lines = series->ScrollPositions;
    const auto it = std::find_if(lines.begin(), lines.end(), [&](const std::string& l) { return LineName(l) == name; });
    // Removing the old line before appending keeps one line per pane and moves the pane to the
    // end. Example: "0=5","1=7" with pane 0 set to 9 becomes "1=7","0=9".
    if (it != lines.end()) lines.erase(it);
    lines.push_back(name + "=" + IntToStr(position));
}

int32_t TMetaData::GetScrollPosition(std::string_view studyUID, std::string_view seriesUID, int32_t pane,
                                     bool& found) const {
    found = false;
    const TSeriesInfo* series = FindSeries(studyUID, seriesUID);
    if (series == nullptr) return 0;
    const std::string name = IntToStr(pane);
    const auto& lines = series->ScrollPositions;
    const auto it = std::find_if(lines.begin(), lines.end(), [&](const std::string& l) { return LineName(l) == name; });
    if (it != lines.end()) {
        found = true;
        return StrToIntDef(LineValue(*it), 0);
    }
    // With no line for the pane, the value of the first line, the pane set longest ago, is
    // returned while found stays false; with the lines above, pane 2 gives 7.
    if (!lines.empty()) return StrToIntDef(LineValue(lines.front()), 0);
    return 0;
}

void TMetaData::SetSeriesLoaded(std::string_view studyUID, std::string_view seriesUID, bool value) {
    // Loaded is atomic, so this store may come from a worker thread while other threads read the
    // flag.
    if (TSeriesInfo* series = FindSeries(studyUID, seriesUID)) series->Loaded = value;
}

bool TMetaData::IsSeriesLoaded(std::string_view studyUID, std::string_view seriesUID) const {
    const TSeriesInfo* series = FindSeries(studyUID, seriesUID);
    return series != nullptr && series->Loaded;
}

int32_t TMetaData::GetStudyCount() const { return static_cast<int32_t>(Studies.Count()); }

int32_t TMetaData::GetSeriesCount(int32_t studyIndex) const {
    // A negative index gives 0 but one past the end gives -1, so callers can tell the two cases
    // apart.
    if (studyIndex < 0) return 0;
    if (static_cast<size_t>(studyIndex) >= Studies.Count()) return -1;
    return static_cast<int32_t>(Studies.Object(static_cast<size_t>(studyIndex)).Series.Count());
}

TSeriesInfo* TMetaData::SeriesByIndex(int32_t studyIndex, int32_t seriesIndex) const {
    // The empty test must come first: Count() - 1 on an empty list would wrap to the largest
    // size_t.
    if (studyIndex < 0 || seriesIndex < 0 || Studies.Count() == 0) return nullptr;
    // An index past the end is clamped: with 3 studies, index 7 reaches study 2.
    const size_t s = std::min(static_cast<size_t>(studyIndex), Studies.Count() - 1);
    const TStudyInfo& study = Studies.Object(s);
    if (study.Series.Count() == 0) return nullptr;
    return &study.Series.Object(std::min(static_cast<size_t>(seriesIndex), study.Series.Count() - 1));
}

void TMetaData::GetSeriesUIDsWithIndex(const std::vector<std::string>& studyUIDs, int32_t studyIndex,
                                       std::vector<std::string>& list) const {
    if (studyIndex < 0 || studyUIDs.empty()) return;
    // This indexes the caller's studyUIDs, not the tree, and then looks the chosen UID up by text.
    size_t index = static_cast<size_t>(studyIndex);
    if (index >= studyUIDs.size()) {
        Error("GetSeriesUIDsWithIndex", "StudyIndex to high - truncated!");
        index = studyUIDs.size() - 1;
    }
    GetSeriesUIDs(studyUIDs[index], list);
}

void TMetaData::GetImageRequestListWithIndex(int32_t studyIndex, int32_t seriesIndex,
                                             std::vector<std::string>& list) const {
    const TSeriesInfo* series = SeriesByIndex(studyIndex, seriesIndex);
    if (series == nullptr) return;
    for (const auto& uid : series->Images) list.push_back(std::string(kImageRequestPath) + uid);
}

bool TMetaData::GetImageUIDAndFRMLists(int32_t studyIndex, int32_t seriesIndex, std::vector<std::string>* imageList,
                                       std::vector<std::string>* frameList) const {
    static constexpr std::string_view kTag = "GetImageUIDAndFRMLists";
    if (imageList == nullptr) {
        Error(kTag, "ImageList not assigned");
        return false;
    }
    if (frameList == nullptr) {
        Error(kTag, "FrameList not assigned");
        return false;
    }
    const auto studyCount = static_cast<int32_t>(Studies.Count());
    // The high index is clamped first and a negative one raised to 0 afterwards, so the second
    // test catches only an empty level: with no studies, index 5 becomes -1, then 0, and 0 >= 0
    // reports no study.
    if (studyIndex >= studyCount) {
        Error(kTag, "StudyIndex to high - truncated!");
        studyIndex = studyCount - 1;
    }
    if (studyIndex < 0) studyIndex = 0;
    if (studyIndex >= studyCount) {
        Error(kTag, "Exception: no study at index " + IntToStr(studyIndex));
        return false;
    }
    const TStudyInfo& study = Studies.Object(static_cast<size_t>(studyIndex));
    const auto seriesCount = static_cast<int32_t>(study.Series.Count());
    if (seriesIndex >= seriesCount) {
        Error(kTag, "SeriesIndex to high - truncated!");
        seriesIndex = seriesCount - 1;
    }
    if (seriesIndex < 0) seriesIndex = 0;
    if (seriesIndex >= seriesCount) {
        Error(kTag, "Exception: no series at index " + IntToStr(seriesIndex));
        return false;
    }
    const TSeriesInfo& series = study.Series.Object(static_cast<size_t>(seriesIndex));
    // The lists change only once both indexes have resolved, so a false result leaves them as they
    // were.
    imageList->clear();
    for (const auto& uid : series.Images) imageList->push_back(std::string(kImageRequestPath) + uid);
    *frameList = series.Frames;
    return true;
}

bool TMetaData::GetStudyDescriptions(std::vector<std::string>& list) const {
    // Always true; an empty tree yields an empty list.
    list.clear();
    for (size_t i = 0; i < Studies.Count(); ++i) list.push_back(Studies.Object(i).Description);
    return true;
}

bool TMetaData::GetSeriesDescriptions(int32_t studyIndex, std::vector<std::string>& list) const {
    if (studyIndex < 0 || static_cast<size_t>(studyIndex) >= Studies.Count()) return false;
    const TStudyInfo& study = Studies.Object(static_cast<size_t>(studyIndex));
    list.clear();
    for (size_t i = 0; i < study.Series.Count(); ++i) list.push_back(study.Series.Object(i).Description);
    return true;
}

void TMetaData::SetScrollPositionWithIndex(int32_t studyIndex, int32_t seriesIndex, int32_t position, int32_t pane) {
    if (SeriesByIndex(studyIndex, seriesIndex) == nullptr) return;
    // SeriesByIndex has already checked the indexes; the same clamping is redone here to get the
    // UIDs that the UID-based setter needs.
    const size_t s = std::min(static_cast<size_t>(studyIndex), Studies.Count() - 1);
    const TStudyInfo& study = Studies.Object(s);
    const size_t r = std::min(static_cast<size_t>(seriesIndex), study.Series.Count() - 1);
    SetScrollPosition(Studies.UID(s), study.Series.UID(r), position, pane);
}

int32_t TMetaData::GetScrollPositionWithIndex(int32_t studyIndex, int32_t seriesIndex, int32_t pane,
                                              bool& found) const {
    // When SeriesByIndex finds nothing, found is not written and 0 is returned; otherwise
    // GetScrollPosition sets it.
    if (SeriesByIndex(studyIndex, seriesIndex) == nullptr) return 0;
    const size_t s = std::min(static_cast<size_t>(studyIndex), Studies.Count() - 1);
    const TStudyInfo& study = Studies.Object(s);
    const size_t r = std::min(static_cast<size_t>(seriesIndex), study.Series.Count() - 1);
    return GetScrollPosition(Studies.UID(s), study.Series.UID(r), pane, found);
}

void TMetaData::SetSeriesLoadedWithIndex(int32_t studyIndex, int32_t seriesIndex, bool value) {
    if (TSeriesInfo* series = SeriesByIndex(studyIndex, seriesIndex)) series->Loaded = value;
}

bool TMetaData::IsSeriesLoadedWithIndex(int32_t studyIndex, int32_t seriesIndex) const {
    const TSeriesInfo* series = SeriesByIndex(studyIndex, seriesIndex);
    return series != nullptr && series->Loaded;
}

void TMetaData::ClearAllScrollPositions() {
    for (size_t i = 0; i < Studies.Count(); ++i) {
        const TStudyInfo& study = Studies.Object(i);
        // Object returns a mutable reference even through a const study, so the lines can be
        // cleared while the loop holds const references.
        for (size_t j = 0; j < study.Series.Count(); ++j) study.Series.Object(j).ScrollPositions.clear();
    }
}

}  // namespace vex
