/*
 * Keeps a registry of DICOM header records as a three-level tree (study, series, SOP instance) of
 * TStorageContainer nodes, beside an optional reference tree built from the meta data that lists
 * the images expected per series. RegisterImage files each record, gives it its distance from the
 * series' sync origin (the first image registered in that series) and, when the registered count
 * equals the reference count, queues a series-complete event. Deliver hands that event to the UI
 * dispatcher, or to the handler directly, after the database lock is released. GetClosestSlice and
 * GetClosestSliceKnn pick the image of a target series that matches a source image, either by
 * distances measured from the sync references or by nearest patient position through the utility
 * library. Both cache per-series data in seriesPoints_ until the next registration clears it.
 * TdbManager builds the database, the utilities and the sync controller together and hands them
 * out as shared pointers under its own mutex.
 */
#include "ViewerPlugin/transfer/Database.h"

#include <sys/stat.h>

#include <cmath>
#include <unordered_set>

#include "ViewerPlugin/core/Log.h"
#include "ViewerPlugin/core/Numbers.h"
#include "ViewerPlugin/transfer/CommonHelper.h"
#include "ViewerPlugin/transfer/MetaData.h"
#include "ViewerPlugin/transfer/SyncController.h"
#include "libraries/utils/UtilsApi.h"
#include "platform/DynamicLibrary.h"
#include "platform/SupportLibraries.h"
#include "platform/UiDispatcher.h"

namespace vex {

namespace {

void Log(uint8_t level, std::string_view tag, std::string_view text) { TLog::GetInstance().Log(level, tag, text); }

// The utility library's object, released when the query ends.
struct KnnHolder {
    VexKnn* knn = nullptr;
    // Release is called only when the object, its table and the function all exist, and on every
    // return of the query that made the object.
    ~KnnHolder() {
        if (knn != nullptr && knn->Table != nullptr && knn->Table->Release != nullptr) knn->Table->Release(knn);
    }
};

}  // namespace

// A default record with the three UIDs cleared and both dimensions 0, so IsDataComplete and
// IsDataEmpty both reject it.
DICOMdata EmptyDICOMdata() {
    DICOMdata d;
    d.StudyInstanceUID.clear();
    d.SeriesInstanceUID.clear();
    d.SOPInstanceUID.clear();
    d.RowsCopy = 0;
    d.ColumnsCopy = 0;
    return d;
}

// Shared record that GetImageData returns on every miss, so callers always get a non-null pointer.
// Its Data has empty UIDs, which callers test for.
const TImageStorageData THashDatabase::kEmptyImage{""};

// ---- storage tree ----

TStorageContainer* TStorageContainer::Find(const std::string& key) const {
    // nullptr when the key is absent; only direct children are searched.
    const auto it = children_.find(key);
    return it == children_.end() ? nullptr : it->second.get();
}

// An empty key is refused with nullptr. An existing key gets a new node in place of the old one
// (its subtree is destroyed), while keys_ keeps the first insertion order without duplicates.
// Example: Add("a"), Add("b"), Add("a") leaves keys {"a","b"}, with "a" a fresh node.
TStorageContainer* TStorageContainer::Add(const std::string& key, std::unique_ptr<TAbstractStorageData> data) {
    if (key.empty()) return nullptr;
    auto child = std::make_unique<TStorageContainer>();
    child->Data = std::move(data);
    TStorageContainer* raw = child.get();
    auto [it, inserted] = children_.try_emplace(key, nullptr);
    it->second = std::move(child);
    if (inserted) keys_.push_back(key);
    return raw;
}

// Builds the reference tree whose per-series counts IsSeriesCompleteLocked compares. Image keys
// here are request paths, not SOP UIDs; a path repeated in a request list is added once, so it
// counts once.
void TStorageContainerAdapter::LoadFromMetaData(const TMetaData& metaData) {
    std::vector<std::string> studies;
    metaData.GetStudyUIDs(studies);
    Log(TLog::Debug, "Adapter", "meta container has studies: " + IntToStr(static_cast<int64_t>(studies.size())));
    for (const std::string& study : studies) {
        TStorageContainer* studyNode = Add(study, std::make_unique<TStudyStorageData>(study));
        if (studyNode == nullptr) continue;
        std::vector<std::string> series;
        metaData.GetSeriesUIDs(study, series);
        Log(TLog::Debug, "Adapter", "meta container has series: " + IntToStr(static_cast<int64_t>(series.size())));
        for (const std::string& s : series) {
            TStorageContainer* seriesNode = studyNode->Add(s, std::make_unique<TSeriesStorageData>(s));
            if (seriesNode == nullptr) continue;
            std::vector<std::string> requests;
            metaData.GetImageRequestList(study, s, requests);
            Log(TLog::Debug, "Adapter", "meta container has images: " + IntToStr(static_cast<int64_t>(requests.size())));
            for (const std::string& path : requests) {
                if (seriesNode->Find(path) == nullptr) seriesNode->Add(path, std::make_unique<TImageStorageData>(path));
            }
        }
    }
}

// ---- registry ----

THashDatabase::THashDatabase() = default;

// Query objects are released when each query ends, so only the library handle is left to close
// here.
THashDatabase::~THashDatabase() {
    if (utilsLibrary_ != nullptr) platform::CloseLibrary(utilsLibrary_);
}

void THashDatabase::SetReferenceTree(std::unique_ptr<TStorageContainer> tree) {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    referenceTree_ = std::move(tree);
}

bool THashDatabase::HasReferenceTree() const {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    return referenceTree_ != nullptr;
}

TSeriesCompleteEvent THashDatabase::GetOnSeriesComplete() const {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    return onSeriesComplete_;
}

void THashDatabase::SetOnSeriesComplete(TSeriesCompleteEvent handler) {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    onSeriesComplete_ = std::move(handler);
}

void THashDatabase::SetDispatcher(platform::IUiDispatcher* dispatcher) {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    dispatcher_ = dispatcher;
}

// The handler and dispatcher are copied under the lock and then called without it. With a
// dispatcher, each event is posted as a task that captures this, so the database must outlive
// tasks still queued. Without one, the handler runs at once on the calling thread. With no
// handler, events are dropped.
void THashDatabase::Deliver(std::vector<PendingEvent>& events) {
    if (events.empty()) return;
    TSeriesCompleteEvent handler;
    platform::IUiDispatcher* dispatcher = nullptr;
    {
        std::lock_guard<std::recursive_mutex> lock(mutex_);
        handler = onSeriesComplete_;
        dispatcher = dispatcher_;
    }
    if (!handler) return;
    for (PendingEvent& e : events) {
        if (dispatcher != nullptr) {
            dispatcher->Post([this, handler, study = e.study, series = e.series] { handler(this, study, series); });
        } else {
            handler(this, e.study, e.series);
        }
    }
    events.clear();
}

// Refuses an empty name, a missing path or anything that is not a regular file (links are
// followed). The header is read before the database lock is taken.
bool THashDatabase::RegisterImage(const std::string& fileName) {
    struct stat st {};
    if (fileName.empty() || ::stat(fileName.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
    Log(TLog::Debug, "RegisterImage(filename)", fileName);
    DICOMdata data;
    TCommonHelper::PasrseDicomData(fileName, data);
    return RegisterImage(data);
}

// Already registered returns false and queues no event. Incomplete data is only warned about; a
// record is refused only for an empty or "666" study or SOP UID, or an empty series UID. The first
// image of a series becomes its sync origin, and every later one stores its signed distance from
// the origin's plane.
bool THashDatabase::RegisterImage(const DICOMdata& data) {
    static constexpr std::string_view kTag = "RegisterImage(data)";
    std::vector<PendingEvent> events;
    {
        std::lock_guard<std::recursive_mutex> lock(mutex_);
        Log(TLog::Debug, kTag, "ENTER");
        const std::string& study = data.StudyInstanceUID;
        const std::string& series = data.SeriesInstanceUID;
        const std::string& sop = data.SOPInstanceUID;
        // The mutex is recursive, so this call locks it again without blocking.
        if (IsImageRegistered(study, series, sop)) return false;
        const bool complete = TCommonHelper::IsDataComplete(data);
        if (!complete) Log(TLog::Warning, kTag, "Cannot register incomplete data");
        // A record the header reader never filled would be filed under a made-up study, and one
        // without a key cannot be found again: such records are refused.
        if (study.empty() || study == "666" || series.empty() || sop.empty() || sop == "666") {
            Log(TLog::Debug, kTag, "LEAVE");
            return false;
        }
        TStorageContainer* studyNode = registeredTree_.Find(study);
        if (studyNode == nullptr) studyNode = registeredTree_.Add(study, std::make_unique<TStudyStorageData>(study));
        TStorageContainer* seriesNode = studyNode->Find(series);
        bool newSeries = false;
        if (seriesNode == nullptr) {
            auto record = std::make_unique<TSeriesStorageData>(series);
            record->SyncOrigin = sop;
            seriesNode = studyNode->Add(series, std::move(record));
            newSeries = true;
            Log(TLog::Debug, kTag, "set sync origin: " + sop);
        }
        auto image = std::make_unique<TImageStorageData>(sop);
        image->Data = data;
        // A missing origin yields kEmptyImage, for which GetDistance returns 0.0 with valid false.
        // The image is still stored, with distance 0.0.
        if (!newSeries) {
            const auto* seriesRecord = dynamic_cast<const TSeriesStorageData*>(seriesNode->Data.get());
            const TImageStorageData* origin =
                GetImageData({study, series, seriesRecord != nullptr ? seriesRecord->SyncOrigin : std::string()}, true);
            if (!TCommonHelper::IsDataComplete(origin->Data)) Log(TLog::Warning, kTag, "syncOriginData incomplete");
            bool valid = false;
            image->Distance = TCommonHelper::GetDistance(origin->Data, data, valid);
            Log(TLog::Debug, kTag, "storing computed distance: " + FloatToStr(image->Distance));
        }
        seriesNode->Add(sop, std::move(image));
        // Each registration changes a series' members, so every cached distance and position list
        // is dropped.
        seriesPoints_.clear();
        if (IsSeriesCompleteLocked(study, series, events)) Log(TLog::Debug, "Register Image(data)", "Sending Series Complete Event");
        Log(TLog::Debug, kTag, "LEAVE");
    }
    Deliver(events);
    return true;
}

bool THashDatabase::IsImageRegistered(const std::string& study, const std::string& series, const std::string& sop) {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    const TStorageContainer* s = registeredTree_.Find(study);
    const TStorageContainer* se = s != nullptr ? s->Find(series) : nullptr;
    return se != nullptr && se->Find(sop) != nullptr;
}

// A missing tree (no reference loaded yet), study or series gives an empty list.
std::vector<std::string> THashDatabase::ListChildren(const TStorageContainer* tree, const std::string& study,
                                                     const std::string& series) const {
    const TStorageContainer* s = tree != nullptr ? tree->Find(study) : nullptr;
    const TStorageContainer* se = s != nullptr ? s->Find(series) : nullptr;
    return se != nullptr ? se->Keys() : std::vector<std::string>();
}

size_t THashDatabase::CountChildren(const TStorageContainer* tree, const std::string& study,
                                   const std::string& series) const {
    const TStorageContainer* s = tree != nullptr ? tree->Find(study) : nullptr;
    const TStorageContainer* se = s != nullptr ? s->Find(series) : nullptr;
    return se != nullptr ? se->Count() : 0;
}

// The caller holds mutex_. Only counts are compared, not which keys match. Example: 3 registered
// and 3 referenced queues an event; 3 against no reference tree (0) returns false. Every call that
// finds the counts equal queues another event.
bool THashDatabase::IsSeriesCompleteLocked(const std::string& study, const std::string& series,
                                           std::vector<PendingEvent>& events) {
    // Counted, not listed: every registration asks, and copying the series' UIDs each time would
    // make registering a series cost the square of its length.
    const size_t r = CountChildren(&registeredTree_, study, series);
    const size_t f = CountChildren(referenceTree_.get(), study, series);
    Log(TLog::Debug, "IsSeriesComplete", "RegToRef: " + IntToStr(static_cast<int64_t>(r)) + "|" + IntToStr(static_cast<int64_t>(f)));
    if (r == 0 && f == 0) {
        Log(TLog::Warning, "IsSeriesComplete", "Series (" + series + ") does not exist or has zero images");
        return false;
    }
    if (r != f) return false;
    events.push_back({study, series});
    return true;
}

// Calling this on a complete series delivers the completion event again.
bool THashDatabase::IsSeriesComplete(const std::string& study, const std::string& series) {
    std::vector<PendingEvent> events;
    bool result;
    {
        std::lock_guard<std::recursive_mutex> lock(mutex_);
        result = IsSeriesCompleteLocked(study, series, events);
    }
    Deliver(events);
    return result;
}

// Reads the tree without locking, so callers hold mutex_. It never returns null: a miss at any
// level gives kEmptyImage, logged only when log is true.
const TImageStorageData* THashDatabase::GetImageData(const TImageIdentifier& id, bool log) const {
    const TStorageContainer* s = registeredTree_.Find(id.StudyUID);
    if (s == nullptr) {
        if (log) Log(TLog::Warning, "GetImageData", "studyInstUID not found in container: " + id.StudyUID);
        return &kEmptyImage;
    }
    const TStorageContainer* se = s->Find(id.SeriesUID);
    if (se == nullptr) {
        if (log) Log(TLog::Warning, "GetImageData", "serInstUID not found in container: " + id.SeriesUID);
        return &kEmptyImage;
    }
    const TStorageContainer* im = se->Find(id.SOPInstanceUID);
    const auto* record = im != nullptr ? dynamic_cast<const TImageStorageData*>(im->Data.get()) : nullptr;
    if (record == nullptr) {
        if (log) Log(TLog::Warning, "GetImageData", "sopInstUID not found in container: " + id.SOPInstanceUID);
        return &kEmptyImage;
    }
    return record;
}

// A miss copies the empty record into data and logs a warning.
void THashDatabase::GetDicomData(const std::string& study, const std::string& series, const std::string& sop,
                                 DICOMdata& data) {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    const TImageStorageData* record = GetImageData({study, series, sop}, true);
    data = record->Data;
    if (data.StudyInstanceUID.empty() || data.SeriesInstanceUID.empty() || data.SOPInstanceUID.empty())
        Log(TLog::Warning, "GetDicomData", "data is empty");
}

// Locks nothing, so callers hold mutex_. A missing image, including an empty SOP UID for a series
// without a sync reference, gives 0.0.
double THashDatabase::GetDistanceToSyncImage(const std::string& study, const std::string& series,
                                             const std::string& sop) const {
    const TImageStorageData* record = GetImageData({study, series, sop}, true);
    if (record->Data.StudyInstanceUID.empty()) {
        Log(TLog::Warning, "GetDistanceToSyncImage", "data is empty");
        return 0.0;
    }
    return record->Distance;
}

std::vector<std::string> THashDatabase::GetRegisteredImages(const std::string& study, const std::string& series) {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    return ListChildren(&registeredTree_, study, series);
}

std::vector<std::string> THashDatabase::GetReferenceImages(const std::string& study, const std::string& series) {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    return ListChildren(referenceTree_.get(), study, series);
}

TSeriesStorageData* THashDatabase::SeriesRecord(const std::string& study, const std::string& series) const {
    const TStorageContainer* s = registeredTree_.Find(study);
    const TStorageContainer* se = s != nullptr ? s->Find(series) : nullptr;
    return se != nullptr ? dynamic_cast<TSeriesStorageData*>(se->Data.get()) : nullptr;
}

// The SOP UID is stored without checking that it is registered; a later distance lookup for an
// unknown UID gives 0.0.
bool THashDatabase::UpdateSyncReferenceImage(const std::string& study, const std::string& series, const std::string& sop) {
    static constexpr std::string_view kTag = "UpdateSyncReferenceImage";
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    const TStorageContainer* s = registeredTree_.Find(study);
    if (s == nullptr) {
        Log(TLog::Warning, kTag, "studyUID not found: " + study);
        return false;
    }
    const TStorageContainer* se = s->Find(series);
    if (se == nullptr) {
        Log(TLog::Warning, kTag, "seriesUID not found: " + series);
        return false;
    }
    auto* record = dynamic_cast<TSeriesStorageData*>(se->Data.get());
    if (record == nullptr) {
        Log(TLog::Warning, kTag, "casting failed");
        return false;
    }
    record->SyncReference = sop;
    return true;
}

// Cleared first, so a series that is unknown gives an empty UID.
void THashDatabase::GetSyncReferenceImage(const std::string& study, const std::string& series, std::string& sop) {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    sop.clear();
    if (const TSeriesStorageData* r = SeriesRecord(study, series)) sop = r->SyncReference;
}

void THashDatabase::GetSyncOrigin(const std::string& study, const std::string& series, std::string& sop) {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    sop.clear();
    if (const TSeriesStorageData* r = SeriesRecord(study, series)) sop = r->SyncOrigin;
}

// Matches offsets from the sync references: d1 - d2 is the source image's offset from its series'
// reference, and each target distance minus d3 is an image's offset from the target's reference.
// Example: d1=12, d2=2 (offset 10) and d3=5 with target distances {0,5,15} give differences 15, 10
// and 0, so the image at 15 is chosen. On a miss, result is left untouched.
void THashDatabase::GetClosestSlice(const DICOMdata& source, const DICOMdata& target, DICOMdata& result) {
    static constexpr std::string_view kTag = "GetClosestSlice";
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    Log(TLog::Debug, kTag, "ENTER");
    const double d1 = GetDistanceToSyncImage(source.StudyInstanceUID, source.SeriesInstanceUID, source.SOPInstanceUID);
    const TSeriesStorageData* sourceSeries = SeriesRecord(source.StudyInstanceUID, source.SeriesInstanceUID);
    const double d2 = GetDistanceToSyncImage(source.StudyInstanceUID, source.SeriesInstanceUID,
                                             sourceSeries != nullptr ? sourceSeries->SyncReference : std::string());
    const TSeriesStorageData* targetSeries = SeriesRecord(target.StudyInstanceUID, target.SeriesInstanceUID);
    const double d3 = GetDistanceToSyncImage(target.StudyInstanceUID, target.SeriesInstanceUID,
                                             targetSeries != nullptr ? targetSeries->SyncReference : std::string());
    if (TLog::GetInstance().DebugEnabled())  // three numbers formatted on every step otherwise
        Log(TLog::Debug, kTag, "Distances: " + FloatToStr(d1) + " | " + FloatToStr(d2) + " | " + FloatToStr(d3));
    const TStorageContainer* studyNode = registeredTree_.Find(target.StudyInstanceUID);
    if (studyNode == nullptr) {
        Log(TLog::Warning, kTag, "studyInstUID not found");
        return;
    }
    const TStorageContainer* seriesNode = studyNode->Find(target.SeriesInstanceUID);
    if (seriesNode == nullptr) {
        Log(TLog::Warning, kTag, "serieInstUID not found");
        return;
    }
    // The series' distances, gathered once and kept until an image is registered.
    TSeriesPoints& cached = seriesPoints_[target.StudyInstanceUID + '\n' + target.SeriesInstanceUID];
    if (!cached.HasDistances) {
        for (const std::string& key : seriesNode->Keys()) {
            const auto* image = dynamic_cast<const TImageStorageData*>(seriesNode->Find(key)->Data.get());
            if (image == nullptr) continue;
            cached.DistanceKeys.push_back(key);
            cached.Distances.push_back(image->Distance);
        }
        cached.HasDistances = true;
    }
    const std::string* best = nullptr;
    double minimum = 100000.0;
    for (size_t k = 0; k < cached.Distances.size(); ++k) {
        const double v = std::fabs((d1 - d2) - (cached.Distances[k] - d3));
        // Strictly smaller replaces, so ties keep the earlier key in registration order. A
        // difference of 100000 or more is never chosen.
        if (!(v >= minimum)) {
            minimum = v;
            best = &cached.DistanceKeys[k];
        }
    }
    if (best == nullptr) {
        Log(TLog::Warning, kTag, "SopInstUID not found");
        return;
    }
    GetDicomData(target.StudyInstanceUID, target.SeriesInstanceUID, *best, result);
    Log(TLog::Debug, kTag, "LEAVE");
}

// The handle and symbol are kept once found. If the library opened but CreateKNN was missing, the
// next call looks the symbol up again without reopening the file. The refusal check runs before
// opening, and a non-empty answer stops the load.
bool THashDatabase::LoadUtilsLibrary() {
    static constexpr std::string_view kTag = "LoadUtilsLibrary";
    if (utilsLibrary_ != nullptr && createKnn_ != nullptr) return true;  // loaded once, kept
    // It ships beside the control with "dicom.dll" and loads from there by absolute path, under
    // the same ownership and permission rules.
    const std::string folder = platform::SupportLibraryFolder();
    const std::string path = folder + "utils.dll";
    if (utilsLibrary_ == nullptr) {
        const std::string refusal = platform::SupportLibraryRefusal(folder, "utils.dll");
        if (!refusal.empty()) {
            Log(TLog::Error, kTag, path + "library can not be loaded or not found. " + refusal);
            return false;
        }
        std::string error;
        utilsLibrary_ = platform::OpenLibrary(path, &error);
        if (utilsLibrary_ == nullptr) {
            Log(TLog::Error, kTag, path + "library can not be loaded or not found. " + error);
            return false;
        }
    }
    std::string error;
    createKnn_ = platform::LibrarySymbol(utilsLibrary_, "CreateKNN", &error);
    if (createKnn_ == nullptr) {
        Log(TLog::Error, kTag, path + "Failed loading CreateKNN function" + error);
        return false;
    }
    return true;
}

// Each call makes a new nearest-neighbour object and adds every cached position to it. The holder
// releases the object on every return, and result stays untouched on any failure.
void THashDatabase::GetClosestSliceKnn(const DICOMdata& source, const DICOMdata& target, DICOMdata& result) {
    static constexpr std::string_view kTag = "GetClosestSliceKnn";
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    Log(TLog::Debug, kTag, "ENTER");
    if (!LoadUtilsLibrary()) return;
    if (createKnn_ == nullptr) {
        Log(TLog::Debug, kTag, "LEAVE");
        return;
    }
    KnnHolder holder;
    holder.knn = reinterpret_cast<VexCreateKnnFn>(createKnn_)();
    if (holder.knn == nullptr || holder.knn->Table == nullptr || holder.knn->Table->AddPoint == nullptr ||
        holder.knn->Table->FindNearest == nullptr) {
        Log(TLog::Error, kTag, "Exeception caught the nearest-neighbour object could not be made");
        holder.knn = nullptr;
        Log(TLog::Debug, kTag, "LEAVE");
        return;
    }
    const TStorageContainer* studyNode = registeredTree_.Find(target.StudyInstanceUID);
    if (studyNode == nullptr) {
        Log(TLog::Warning, kTag, "studyInstUID not found: " + target.StudyInstanceUID);
        return;
    }
    const TStorageContainer* seriesNode = studyNode->Find(target.SeriesInstanceUID);
    if (seriesNode == nullptr) {
        Log(TLog::Warning, kTag, "serieInstUID not found: " + target.SeriesInstanceUID);
        return;
    }
    // The series' positions, parsed once and kept until an image is registered.
    TSeriesPoints& cached = seriesPoints_[target.StudyInstanceUID + '\n' + target.SeriesInstanceUID];
    // Images whose position does not parse are left out, and positions and keys are pushed
    // together, so an index the library returns names PositionKeys at that index.
    if (!cached.HasPositions) {
        for (const std::string& key : seriesNode->Keys()) {
            const auto* image = dynamic_cast<const TImageStorageData*>(seriesNode->Find(key)->Data.get());
            std::array<double, 3> p{};
            if (image != nullptr && TCommonHelper::ParsePositionString(image->Data.ImagePositionPatient, p[0], p[1], p[2])) {
                cached.Positions.push_back(p);
                cached.PositionKeys.push_back(key);
            }
        }
        cached.HasPositions = true;
    }
    const std::vector<std::string>& points = cached.PositionKeys;
    for (const auto& p : cached.Positions) holder.knn->Table->AddPoint(holder.knn, p[0], p[1], p[2]);
    double x, y, z;
    if (!TCommonHelper::ParsePositionString(source.ImagePositionPatient, x, y, z)) {
        Log(TLog::Warning, kTag, "Knn search not successful");
        return;
    }
    const int32_t i = holder.knn->Table->FindNearest(holder.knn, x, y, z);
    // An answer that names no added point is the library's fault, not a slice.
    if (i < 0 || static_cast<size_t>(i) >= points.size()) {
        Log(TLog::Warning, kTag, "Knn search not successful");
        return;
    }
    GetDicomData(target.StudyInstanceUID, target.SeriesInstanceUID, points[static_cast<size_t>(i)], result);
    Log(TLog::Debug, kTag, "LEAVE");
}

// ---- utilities and manager ----

bool TCommonUtils::IsDataEmpty(const DICOMdata& data) {
    return data.StudyInstanceUID.empty() || data.SeriesInstanceUID.empty() || data.SOPInstanceUID.empty();
}

TdbManager& TdbManager::GetInstance() { return AcquireAs<TdbManager>("TdbManager"); }

// initialized_ is reset first, so InitDatabase always builds a new database, utilities and sync
// controller, replacing the ones from any earlier start.
void TdbManager::Init() {
    TSingleton::Init();
    {
        std::lock_guard<std::mutex> lock(mutex_);
        initialized_ = false;
    }
    InitDatabase();
}

// The database is made first because the utilities and the sync controller each take a shared
// pointer to it.
void TdbManager::InitDatabase() {
    std::lock_guard<std::mutex> lock(mutex_);
    if (initialized_) return;
    database_ = std::make_shared<THashDatabase>();
    utils_ = std::make_shared<TCommonUtils>(database_);
    syncController_ = std::make_shared<TSyncController>(database_, utils_);
    initialized_ = true;
}

// Only the utilities and sync controller are dropped; database_ stays and GetDatabase still
// returns it until the next Init. Holders of the shared pointers keep their objects alive.
void TdbManager::Done() {
    TSingleton::Done();
    std::lock_guard<std::mutex> lock(mutex_);
    if (!initialized_) return;
    utils_.reset();
    syncController_.reset();
    initialized_ = false;
}

void TdbManager::Release() { Done(); }

bool TdbManager::Initialized() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return initialized_;
}

// A copy of the shared pointer taken under the lock; it stays valid for its holder after Done or a
// new Init.
std::shared_ptr<IDatabase> TdbManager::GetDatabase() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return database_;
}

std::shared_ptr<TSyncController> TdbManager::GetSyncController() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return syncController_;
}

std::shared_ptr<TCommonUtils> TdbManager::GetUtils() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return utils_;
}

}  // namespace vex
