#pragma once
// TprivatePRContainer: the presentation states of one viewing context, one per image series,
// keyed by the series' Series Instance UID and all members of one presentation-state series whose
// UID the container generates once. It owns its states and frees them with itself.
//
// Outside compare mode one container serves all panes; in compare mode each pane has its own.
// No lock: a container is used from one thread at a time (the panes use it on the UI thread).

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "ViewerPlugin/dicom/PresentationState.h"

namespace vex {

class TprivatePRContainer {
public:
    // The root of the generated presentation-state series UID.
    static constexpr const char* kSeriesUIDRoot = "1.2.826.0.1.3680043.2.9471.0.1";

    // `reserved` is kept and read by nothing; `uidSeed` seeds every UID the container generates;
    // `contentCreator` becomes the Content Creator's Name of every state.
    TprivatePRContainer(const std::string& reserved, const std::string& uidSeed, const std::string& contentCreator);
    ~TprivatePRContainer();
    TprivatePRContainer(const TprivatePRContainer&) = delete;
    TprivatePRContainer& operator=(const TprivatePRContainer&) = delete;

    // ---- fields -------------------------------------------------------------------------------
    std::string UIDRoot;
    std::string UIDSeed;
    std::string Reserved;
    std::string SeriesUID;       // shared by all states of this container
    std::string ContentCreator;

    // The state of the image's series, created (with the image's patient and study attributes)
    // when missing. nullptr for a null image. An image without a series UID is keyed by "".
    TdcmPRObj* GetOrCreate(const TdcmHdrObj* image);
    // The state of the image's series, or nullptr (also for a null image).
    TdcmPRObj* Find(const TdcmHdrObj* image) const;
    // The state kept under exactly this series UID, or nullptr.
    TdcmPRObj* FindBySeries(const std::string& seriesUID) const;
    // The state of the series, created without patient or study attributes when missing.
    TdcmPRObj* GetOrCreateBySeries(const std::string& seriesUID);

    // The number of states held.
    int32_t Count() const { return static_cast<int32_t>(Items.size()); }

private:
    TdcmPRObj* Create(const TdcmHdrObj* image, const std::string& key);

    std::vector<std::pair<std::string, std::unique_ptr<TdcmPRObj>>> Items;  // series UID -> owned state
};

}  // namespace vex
