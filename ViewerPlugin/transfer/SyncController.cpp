/*
 * Decides whether two images can be synchronised and finds the matching image of another series,
 * with the database doing the lookups and registration. CanSync picks its test by the atomic mode:
 * orientation vectors compared to three decimals, or frame-of-reference UIDs compared as text.
 * GetSynchronizedSlice answers with the source itself inside one series and otherwise asks the
 * database according to the mode. SetSyncReference goes through IsSeriesComplete, which may
 * register cached files first, before it writes the reference.
 */
#include "ViewerPlugin/transfer/SyncController.h"

#include <cmath>
#include <vector>

#include "ViewerPlugin/core/Log.h"
#include "ViewerPlugin/core/Numbers.h"
#include "ViewerPlugin/transfer/CommonHelper.h"
#include "ViewerPlugin/core/Strings.h"
#include "ViewerPlugin/dicom/Uid.h"
#include "ViewerPlugin/transfer/Database.h"

namespace vex {

namespace {
void Log(uint8_t level, std::string_view tag, std::string_view text) { TLog::GetInstance().Log(level, tag, text); }
}  // namespace

TSyncController::TSyncController(std::shared_ptr<IDatabase> database, std::shared_ptr<TCommonUtils> utils)
    : database_(std::move(database)), utils_(std::move(utils)) {}

bool TSyncController::SameValue(double a, double b) {
    // Both values are scaled in long double and truncated toward zero. 0.12345 and 0.12399 both
    // give 123 and match, while 0.9999 and 1.0 give 999 and 1000 and do not.
    const long double x = static_cast<long double>(a) * 1000.0L;
    const long double y = static_cast<long double>(b) * 1000.0L;
    // A NaN or infinite value never matches, not even itself.
    if (!std::isfinite(x) || !std::isfinite(y)) return false;
    return std::trunc(x) == std::trunc(y);
}

bool TSyncController::ParseOrientationString(std::string_view text, double (&v)[6]) {
    const std::vector<std::string_view> parts = SplitValues(text);
    // Fewer than six values cannot describe two directions: such a text counts as unparsed.
    if (parts.size() < 6) {
        Log(TLog::Warning, "ParseOrientationString", "Exception fewer than six values: " + std::string(text));
        return false;
    }
    // Values past the sixth are ignored. On a failure, v may already hold the values read before
    // it.
    for (int i = 0; i < 6; ++i) {
        if (!TryStrToFloat(parts[static_cast<size_t>(i)], v[i])) {
            Log(TLog::Warning, "ParseOrientationString", "Exception not a number: " + std::string(parts[static_cast<size_t>(i)]));
            return false;
        }
    }
    return true;
}

bool TSyncController::HasSameOrientation(const DICOMdata& a, const DICOMdata& b) {
    double va[6], vb[6];
    if (!ParseOrientationString(a.ImageOrientationPatient, va) || !ParseOrientationString(b.ImageOrientationPatient, vb))
        return false;
    for (int i = 0; i < 6; ++i)
        if (!SameValue(va[i], vb[i])) return false;
    return true;
}

bool TSyncController::HasSameFrameOfReference(const DICOMdata& a, const DICOMdata& b) {
    if (a.FrameOfReferenceUID == b.FrameOfReferenceUID) return true;
    Log(TLog::Warning, "FrameOfRef:", a.FrameOfReferenceUID + " | " + b.FrameOfReferenceUID);
    return false;
}

bool TSyncController::CanSync(const DICOMdata& a, const DICOMdata& b) const {
    // Any mode value outside the two cases falls through to false.
    switch (syncMode_.load()) {
        case TSyncMode::smManual: return HasSameOrientation(a, b);
        case TSyncMode::smAutomatic: return HasSameFrameOfReference(a, b);
    }
    return false;
}

void TSyncController::GetSynchronizedSlice(const DICOMdata& source, const DICOMdata& target, DICOMdata& result) const {
    Log(TLog::Debug, "GetSynchronizedSlice", "ENTER");
    if (TCommonHelper::IsSameSeries(source, target)) {
        Log(TLog::Debug, "GetSynchronizedSlice", "IS_SAME_SERIES");
        result = source;
        return;
    }
    if (syncMode_.load() == TSyncMode::smManual)
        database_->GetClosestSlice(source, target, result);
    else
        database_->GetClosestSliceKnn(source, target, result);
    Log(TLog::Debug, "GetSynchronizedSlice", "LEAVE");
}

bool TSyncController::IsSeriesComplete(const std::string& study, const std::string& series) const {
    // Registration is skipped while the database is busy or once the series is complete; either
    // way the final answer comes from the database.
    if (!database_->IsBusy() && !database_->IsSeriesComplete(study, series)) {
        std::string cacheDir;
        try {
            TCommonHelper::GetCacheDir(cacheDir);
        } catch (const std::exception& e) {
            Log(TLog::Error, "IsSeriesComplete", std::string("Exception: ") + e.what());
            // Without a cache folder nothing is registered, and the database answers as it stands.
            return database_->IsSeriesComplete(study, series);
        }
        for (const std::string& path : database_->GetReferenceImages(study, series)) {
            std::string uid;
            TCommonHelper::ValueAfterEquals(path, uid);
            // Only a DICOM UID names a file of the cache.
            if (!IsDicomUID(uid) || database_->IsImageRegistered(study, series, uid)) continue;
            const std::string file = cacheDir + uid;
            // A file that fails to register is logged, and the walk goes on with the next
            // reference.
            if (!database_->RegisterImage(file)) Log(TLog::Debug, "IsSeriesComplete", "image not registered: " + file);
        }
    }
    return database_->IsSeriesComplete(study, series);
}

bool TSyncController::SetSyncReference(const DICOMdata& data) const {
    // Nothing is written for an incomplete series. The result is then false, as it is after a
    // failed update.
    if (!IsSeriesComplete(data.StudyInstanceUID, data.SeriesInstanceUID)) return false;
    if (database_->UpdateSyncReferenceImage(data.StudyInstanceUID, data.SeriesInstanceUID, data.SOPInstanceUID))
        return true;
    Log(TLog::Warning, "SetSyncReference", "Could not set sync reference");
    return false;
}

}  // namespace vex
