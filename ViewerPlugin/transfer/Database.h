#pragma once
// The image registry: every image whose header the viewer has read (from a download worker or a
// pane), with its signed distance from its series' first registered image, beside the expected
// tree (a copy of the study tree). Comparing the two tells when a series is complete.
//
// Reached through IDatabase, implemented by THashDatabase. One mutex serialises every operation;
// the series-complete event is delivered after the mutex is let go, through the UI dispatcher when
// one is set (on the thread that drains it), otherwise directly on the registering thread, so a
// handler may call the registry again. Keys are listed in the order they were first stored.

#include <array>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "ViewerPlugin/core/Singleton.h"
#include "ViewerPlugin/view/image/DICOMdata.h"

namespace vex {

namespace platform {
class IUiDispatcher;
}
class TMetaData;
class TSyncController;

// A record with the three UIDs empty and no rows or columns: what the registry answers for an
// image it does not hold.
DICOMdata EmptyDICOMdata();

class TAbstractStorageData {
public:
    explicit TAbstractStorageData(std::string uid) : UID(std::move(uid)) {}
    virtual ~TAbstractStorageData() = default;
    std::string UID;
};

class TStudyStorageData : public TAbstractStorageData {
public:
    using TAbstractStorageData::TAbstractStorageData;
};

class TSeriesStorageData : public TAbstractStorageData {
public:
    using TAbstractStorageData::TAbstractStorageData;
    std::string SyncOrigin;     // SOP Instance UID of the series' first registered image
    std::string SyncReference;  // set by UpdateSyncReferenceImage
};

class TImageStorageData : public TAbstractStorageData {
public:
    explicit TImageStorageData(std::string uid) : TAbstractStorageData(std::move(uid)), Data(EmptyDICOMdata()) {}
    double Distance = 0.0;  // signed distance from the series' origin image, mm
    DICOMdata Data;
};

// One node: children by key (exact, case-sensitive) in the order first stored, and the node's own
// record. Storing under an existing key replaces the child in its place; an empty key is refused.
class TStorageContainer {
public:
    virtual ~TStorageContainer() = default;
    std::unique_ptr<TAbstractStorageData> Data;

    TStorageContainer* Find(const std::string& key) const;
    // The new child, or nullptr for an empty key.
    TStorageContainer* Add(const std::string& key, std::unique_ptr<TAbstractStorageData> data);
    const std::vector<std::string>& Keys() const { return keys_; }
    size_t Count() const { return keys_.size(); }

private:
    std::vector<std::string> keys_;
    std::unordered_map<std::string, std::unique_ptr<TStorageContainer>> children_;
};

// The root of the expected tree, filled from the study tree.
class TStorageContainerAdapter : public TStorageContainer {
public:
    // study UID -> series UID -> request path; a multi-frame image's repeated path is one child.
    void LoadFromMetaData(const TMetaData& metaData);
};

struct TImageIdentifier {
    std::string StudyUID;
    std::string SeriesUID;
    std::string SOPInstanceUID;
};

class IDatabase;
// Sender, study UID, series UID.
using TSeriesCompleteEvent = std::function<void(IDatabase* sender, const std::string& study, const std::string& series)>;

class IDatabase {
public:
    virtual ~IDatabase() = default;
    // Hands the expected tree over; set once by the control's start-up.
    virtual void SetReferenceTree(std::unique_ptr<TStorageContainer> tree) = 0;
    virtual bool IsBusy() const = 0;
    virtual bool HasReferenceTree() const = 0;
    virtual bool RegisterImage(const DICOMdata& data) = 0;
    virtual bool RegisterImage(const std::string& fileName) = 0;
    virtual bool IsImageRegistered(const std::string& study, const std::string& series, const std::string& sop) = 0;
    virtual bool IsSeriesComplete(const std::string& study, const std::string& series) = 0;
    virtual void GetDicomData(const std::string& study, const std::string& series, const std::string& sop,
                              DICOMdata& data) = 0;
    virtual std::vector<std::string> GetRegisteredImages(const std::string& study, const std::string& series) = 0;
    virtual std::vector<std::string> GetReferenceImages(const std::string& study, const std::string& series) = 0;
    virtual bool UpdateSyncReferenceImage(const std::string& study, const std::string& series, const std::string& sop) = 0;
    virtual void GetSyncReferenceImage(const std::string& study, const std::string& series, std::string& sop) = 0;
    virtual void GetSyncOrigin(const std::string& study, const std::string& series, std::string& sop) = 0;
    virtual void GetClosestSlice(const DICOMdata& source, const DICOMdata& target, DICOMdata& result) = 0;
    virtual void GetClosestSliceKnn(const DICOMdata& source, const DICOMdata& target, DICOMdata& result) = 0;
    virtual TSeriesCompleteEvent GetOnSeriesComplete() const = 0;
    virtual void SetOnSeriesComplete(TSeriesCompleteEvent handler) = 0;
    // Where the series-complete event is delivered; nullptr: directly on the registering thread.
    virtual void SetDispatcher(platform::IUiDispatcher* dispatcher) = 0;
};

class THashDatabase : public IDatabase {
public:
    THashDatabase();
    ~THashDatabase() override;

    void SetReferenceTree(std::unique_ptr<TStorageContainer> tree) override;
    bool IsBusy() const override { return false; }
    bool HasReferenceTree() const override;
    // Refuses (false, warning "Cannot register incomplete data") a record without a study UID (or
    // with the unfilled "666"), a series UID or a SOP Instance UID; records without rows and
    // columns (reports, documents) are kept after the same warning as the completeness test.
    bool RegisterImage(const DICOMdata& data) override;
    bool RegisterImage(const std::string& fileName) override;
    bool IsImageRegistered(const std::string& study, const std::string& series, const std::string& sop) override;
    bool IsSeriesComplete(const std::string& study, const std::string& series) override;
    void GetDicomData(const std::string& study, const std::string& series, const std::string& sop,
                      DICOMdata& data) override;
    std::vector<std::string> GetRegisteredImages(const std::string& study, const std::string& series) override;
    std::vector<std::string> GetReferenceImages(const std::string& study, const std::string& series) override;
    bool UpdateSyncReferenceImage(const std::string& study, const std::string& series, const std::string& sop) override;
    void GetSyncReferenceImage(const std::string& study, const std::string& series, std::string& sop) override;
    void GetSyncOrigin(const std::string& study, const std::string& series, std::string& sop) override;
    void GetClosestSlice(const DICOMdata& source, const DICOMdata& target, DICOMdata& result) override;
    void GetClosestSliceKnn(const DICOMdata& source, const DICOMdata& target, DICOMdata& result) override;
    TSeriesCompleteEvent GetOnSeriesComplete() const override;
    void SetOnSeriesComplete(TSeriesCompleteEvent handler) override;
    void SetDispatcher(platform::IUiDispatcher* dispatcher) override;

private:
    struct PendingEvent {
        std::string study, series;
    };
    // Callers hold mutex_.
    bool IsSeriesCompleteLocked(const std::string& study, const std::string& series, std::vector<PendingEvent>& events);
    const TImageStorageData* GetImageData(const TImageIdentifier& id, bool log) const;
    double GetDistanceToSyncImage(const std::string& study, const std::string& series, const std::string& sop) const;
    TSeriesStorageData* SeriesRecord(const std::string& study, const std::string& series) const;
    std::vector<std::string> ListChildren(const TStorageContainer* tree, const std::string& study,
                                          const std::string& series) const;
    size_t CountChildren(const TStorageContainer* tree, const std::string& study, const std::string& series) const;
    bool LoadUtilsLibrary();
    void Deliver(std::vector<PendingEvent>& events);

    mutable std::recursive_mutex mutex_;
    TStorageContainer registeredTree_;
    std::unique_ptr<TStorageContainer> referenceTree_;
    TSeriesCompleteEvent onSeriesComplete_;
    platform::IUiDispatcher* dispatcher_ = nullptr;
    void* utilsLibrary_ = nullptr;
    void* createKnn_ = nullptr;
    static const TImageStorageData kEmptyImage;
    // Per "study\nseries", what the slice searches read of the registered images (their
    // distances; their positions where readable), in registration order, gathered on first use
    // and dropped whenever an image is registered.
    struct TSeriesPoints {
        bool HasDistances = false, HasPositions = false;
        std::vector<std::string> DistanceKeys, PositionKeys;
        std::vector<double> Distances;
        std::vector<std::array<double, 3>> Positions;
    };
    std::unordered_map<std::string, TSeriesPoints> seriesPoints_;
};

class TCommonUtils {
public:
    explicit TCommonUtils(std::shared_ptr<IDatabase> database) : Database(std::move(database)) {}
    std::shared_ptr<IDatabase> Database;
    // The study, series or SOP Instance UID of the record is empty.
    static bool IsDataEmpty(const DICOMdata& data);
};

// The process-wide owner of the registry and its two companions.
class TdbManager : public TSingleton {
public:
    static TdbManager& GetInstance();

    // A fresh registry with its companions, unless one is initialised.
    void InitDatabase();
    // Frees the companions; the registry stays until the next InitDatabase replaces it.
    void Release();
    bool Initialized() const;

    std::shared_ptr<IDatabase> GetDatabase() const;
    std::shared_ptr<TSyncController> GetSyncController() const;
    std::shared_ptr<TCommonUtils> GetUtils() const;

protected:
    void Init() override;
    void Done() override;

private:
    friend class TSingleton;
    TdbManager() = default;

    mutable std::mutex mutex_;
    std::shared_ptr<IDatabase> database_;
    std::shared_ptr<TSyncController> syncController_;
    std::shared_ptr<TCommonUtils> utils_;
    bool initialized_ = false;
};

}  // namespace vex
