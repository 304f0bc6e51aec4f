#pragma once
// TMetaData: the study -> series -> image tree built once from the host's lists.
//
// Studies and series are kept sorted by UID (text order ignoring case, so "1.2.10" comes before
// "1.2.9"); every operation by index addresses them in that order. A multi-frame image has one
// entry per frame, each with the same image UID and its frame number. The tree only accepts
// DICOM UIDs (digits and dots, at most 64 characters, no empty component): its UIDs become file
// names in the day cache and query values of request URLs.
//
// The structure is built on the user-interface thread before any worker starts and never changes
// afterwards; only a series' loaded mark is written from worker threads.

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "ViewerPlugin/dicom/Uid.h"  // IsDicomUID

namespace vex {

// The request path of an image: "/viewer.php?uid=" followed by its SOP Instance UID.
inline constexpr std::string_view kImageRequestPath = "/viewer.php?uid=";

// Children kept sorted by UID without regard to case; a second add of a UID finds the first.
template <class T>
class TSortedUIDList {
public:
    size_t Count() const { return items_.size(); }
    const std::string& UID(size_t index) const { return items_[index].first; }
    T& Object(size_t index) const { return *items_[index].second; }
    // Index of the UID, or -1.
    long IndexOf(std::string_view uid) const;
    // The object of the UID, created when missing.
    T& FindOrAdd(std::string_view uid);
    T* Find(std::string_view uid) const {
        const long i = IndexOf(uid);
        return i < 0 ? nullptr : items_[static_cast<size_t>(i)].second.get();
    }

private:
    size_t LowerBound(std::string_view uid) const;
    std::vector<std::pair<std::string, std::unique_ptr<T>>> items_;
};

class TSeriesInfo {
public:
    std::string Description;
    std::vector<std::string> Images;           // one SOP Instance UID per frame entry
    std::vector<std::string> Frames;           // frame number of the same entry, as text
    std::vector<std::string> ScrollPositions;  // "pane=position", at most one line per pane
    std::atomic<bool> Loaded{false};           // a download batch of the series has completed
};

class TStudyInfo {
public:
    std::string Description;
    TSortedUIDList<TSeriesInfo> Series;
};

// The host's lists, already split into items (see TMetaData::SplitHostList).
struct THostLists {
    std::vector<std::string> LoadStudy;      // study UID per image
    std::vector<std::string> LoadDescStudy;  // study description per image
    std::vector<std::string> LoadSeries;     // series UID per image
    std::vector<std::string> LoadDesc;       // series description per image
    std::vector<std::string> LoadImageUID;   // SOP Instance UID per image
    std::vector<std::string> NumFrames;      // frame count per image
    int32_t ImageCount = 0;
};

class TMetaData {
public:
    // Bounds on what the host's lists may make: frames of one image, and entries of the tree.
    static constexpr int32_t kMaxFramesPerImage = 100000;
    static constexpr int64_t kMaxTreeEntries = 1000000;

    TSortedUIDList<TStudyInfo> Studies;

    // Splits a host list: every item is terminated by "@#"; text after the last "@#" is dropped
    // unless it is a lone trailing "@", which then ends the last item.
    static std::vector<std::string> SplitHostList(std::string_view text);

    // Adds one entry. False (and nothing added) when a UID is not a DICOM UID.
    bool AddImage(std::string_view studyUID, std::string_view studyDescription, std::string_view seriesUID,
                  std::string_view seriesDescription, std::string_view imageUID, std::string_view frameNumber);

    // Adds the images of the host's lists: image i takes item i of each list (item 0 of a UID list
    // that is shorter, an empty description when a description list is shorter) and one entry per
    // frame of item i of NumFrames (1 for a non-numeric or zero count, none for a negative one). A
    // NumFrames list shorter than the image count adds nothing. An image with a UID that is missing
    // or not a DICOM UID is left out with an error log naming the list and position; so is an
    // image of more than kMaxFramesPerImage frames or one that would grow the tree past
    // kMaxTreeEntries entries. Returns the number of images added.
    int32_t AddHostLists(const THostLists& lists);

    // By UID; a UID not in the tree yields nothing.
    void GetStudyUIDs(std::vector<std::string>& list) const;
    void GetSeriesUIDs(std::string_view studyUID, std::vector<std::string>& list) const;
    void GetImageRequestList(std::string_view studyUID, std::string_view seriesUID, std::vector<std::string>& list) const;
    void GetFrameList(std::string_view studyUID, std::string_view seriesUID, std::vector<std::string>& list) const;
    int32_t GetFrameCount(std::string_view studyUID, std::string_view seriesUID) const;
    void GetStudyDescription(std::string_view studyUID, std::string& text) const;
    void GetSeriesDescription(std::string_view studyUID, std::string_view seriesUID, std::string& text) const;
    int32_t StudyUIDToIndex(std::string_view studyUID) const;
    int32_t ImageUIDToIndex(std::string_view studyUID, std::string_view seriesUID, std::string_view sopUID) const;
    void SetScrollPosition(std::string_view studyUID, std::string_view seriesUID, int32_t position, int32_t pane);
    int32_t GetScrollPosition(std::string_view studyUID, std::string_view seriesUID, int32_t pane, bool& found) const;
    void SetSeriesLoaded(std::string_view studyUID, std::string_view seriesUID, bool value);
    bool IsSeriesLoaded(std::string_view studyUID, std::string_view seriesUID) const;

    // By index in sorted order. For the operations ending in WithIndex a negative index does
    // nothing (readers give 0 or false) and an index past the end means the last study or series;
    // an empty tree or a study without series gives the same as a negative index.
    int32_t GetStudyCount() const;
    int32_t GetSeriesCount(int32_t studyIndex) const;  // negative: 0; past the end: -1
    void GetSeriesUIDsWithIndex(const std::vector<std::string>& studyUIDs, int32_t studyIndex,
                                std::vector<std::string>& list) const;
    void GetImageRequestListWithIndex(int32_t studyIndex, int32_t seriesIndex, std::vector<std::string>& list) const;
    // Replaces the lists by the series' request paths and frame numbers. False with an error log
    // when a list is missing or the tree has nothing at the (clamped) indexes.
    bool GetImageUIDAndFRMLists(int32_t studyIndex, int32_t seriesIndex, std::vector<std::string>* imageList,
                                std::vector<std::string>* frameList) const;
    bool GetStudyDescriptions(std::vector<std::string>& list) const;
    // False (list untouched) for an index outside the studies.
    bool GetSeriesDescriptions(int32_t studyIndex, std::vector<std::string>& list) const;
    void SetScrollPositionWithIndex(int32_t studyIndex, int32_t seriesIndex, int32_t position, int32_t pane);
    int32_t GetScrollPositionWithIndex(int32_t studyIndex, int32_t seriesIndex, int32_t pane, bool& found) const;
    void SetSeriesLoadedWithIndex(int32_t studyIndex, int32_t seriesIndex, bool value);
    bool IsSeriesLoadedWithIndex(int32_t studyIndex, int32_t seriesIndex) const;
    void ClearAllScrollPositions();

private:
    // The series, created when missing; the study's and the series' descriptions are set.
    TSeriesInfo& DescribedSeries(std::string_view studyUID, std::string_view studyDescription,
                                 std::string_view seriesUID, std::string_view seriesDescription);
    TSeriesInfo* FindSeries(std::string_view studyUID, std::string_view seriesUID) const;
    // The series by the index rule, or nullptr (negative index, empty tree, study without series).
    TSeriesInfo* SeriesByIndex(int32_t studyIndex, int32_t seriesIndex) const;
};

}  // namespace vex
