#pragma once
// TSyncController: whether two images can be synchronised, and which image of another series lies
// where the active image lies. Manual mode needs the same orientation and uses the registry's
// plane distances; automatic mode needs the same frame of reference and asks the nearest-neighbour
// search of "utils.dll" for the nearest image position. Used on the user-interface thread.

#include <atomic>
#include <memory>
#include <string>
#include <string_view>

#include "ViewerPlugin/view/image/DICOMdata.h"

namespace vex {

class IDatabase;
class TCommonUtils;

enum class TSyncMode { smManual = 0, smAutomatic = 1 };

class TSyncController {
public:
    TSyncController(std::shared_ptr<IDatabase> database, std::shared_ptr<TCommonUtils> utils);

    bool GetSyncEnabled() const { return syncEnabled_; }
    void SetSyncEnabled(bool value) { syncEnabled_ = value; }
    bool GetCompareMode() const { return compareMode_; }
    void SetCompareMode(bool value) { compareMode_ = value; }
    TSyncMode GetSyncMode() const { return syncMode_; }
    void SetSyncMode(TSyncMode value) { syncMode_ = value; }

    bool CanSync(const DICOMdata& a, const DICOMdata& b) const;
    // Result := the image of Target's series that corresponds to Source (Source itself for the
    // same series); unchanged when none is found.
    void GetSynchronizedSlice(const DICOMdata& source, const DICOMdata& target, DICOMdata& result) const;
    // Registers the series' expected images already in the day cache, then asks the registry.
    bool IsSeriesComplete(const std::string& study, const std::string& series) const;
    // Makes Data's image the reference of its series, once the series is complete.
    bool SetSyncReference(const DICOMdata& data) const;

    // Trunc(a * 1000) = Trunc(b * 1000).
    static bool SameValue(double a, double b);
    // Six values separated by "\"; false (a warning logged) for fewer than six or a non-number.
    static bool ParseOrientationString(std::string_view text, double (&v)[6]);
    static bool HasSameOrientation(const DICOMdata& a, const DICOMdata& b);
    static bool HasSameFrameOfReference(const DICOMdata& a, const DICOMdata& b);

private:
    std::shared_ptr<IDatabase> database_;
    std::shared_ptr<TCommonUtils> utils_;
    std::atomic<bool> syncEnabled_{false};
    std::atomic<bool> compareMode_{false};
    std::atomic<TSyncMode> syncMode_{TSyncMode::smAutomatic};
};

}  // namespace vex
