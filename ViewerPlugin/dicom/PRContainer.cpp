/*
 * Keeps presentation states in creation order, each stored with a series UID key. All states
 * created here share one series UID, which is generated once from the seed when the container is
 * built. Lookups scan the list linearly, and GetOrCreate first searches by key, so repeated calls
 * for the same series return the same state.
 */
#include "ViewerPlugin/dicom/PRContainer.h"

#include "ViewerPlugin/dicom/Uid.h"

namespace vex {

TprivatePRContainer::TprivatePRContainer(const std::string& reserved, const std::string& uidSeed,
                                         const std::string& contentCreator)
    : UIDRoot(kSeriesUIDRoot),
      UIDSeed(uidSeed),
      Reserved(reserved),
      SeriesUID(GenerateUID(kSeriesUIDRoot, 2, uidSeed)),
      ContentCreator(contentCreator) {}

// Frees every state it created, in creation order.
TprivatePRContainer::~TprivatePRContainer() {
    for (auto& entry : Items) entry.second.reset();
}

TdcmPRObj* TprivatePRContainer::FindBySeries(const std::string& seriesUID) const {
    for (const auto& entry : Items)
        if (entry.first == seriesUID) return entry.second.get();
    return nullptr;
}

TdcmPRObj* TprivatePRContainer::Find(const TdcmHdrObj* image) const {
    if (!image) return nullptr;
    return FindBySeries(image->GetTagValue({0x0020, 0x000E}));
}

TdcmPRObj* TprivatePRContainer::Create(const TdcmHdrObj* image, const std::string& key) {
    auto state = std::make_unique<TdcmPRObj>();
    // Each state gets its own SOP instance UID, built from the state's UID root, while the series
    // UID comes from the container's root.
    const std::string sopInstanceUID = GenerateUID(state->GetUIDRoot(), 3, UIDSeed);
    state->InitFromImage(image, SeriesUID, sopInstanceUID, "", "UNNAMED", ContentCreator);
    Items.emplace_back(key, std::move(state));
    return Items.back().second.get();
}

TdcmPRObj* TprivatePRContainer::GetOrCreate(const TdcmHdrObj* image) {
    if (!image) return nullptr;
    if (TdcmPRObj* found = Find(image)) return found;
    // The key is the image's series instance UID (0020,000E), the tag Find searches, so later
    // images of that series reach this state.
    return Create(image, image->GetTagValue({0x0020, 0x000E}));
}

TdcmPRObj* TprivatePRContainer::GetOrCreateBySeries(const std::string& seriesUID) {
    if (TdcmPRObj* found = FindBySeries(seriesUID)) return found;
    // Here the state is built with no source image and is stored under the given series UID.
    return Create(nullptr, seriesUID);
}

}  // namespace vex
