#pragma once
// What the view manager may ask of the running primary download worker: which series it serves,
// which entry to fetch next, and which entries of the other panes to queue. The worker implements
// it (its steering is safe from any thread); tests record the calls.

#include <cstdint>

namespace vex {

class IDownloadSteering {
public:
    virtual ~IDownloadSteering() = default;
    virtual void GetSeriesIndexes(int32_t& studyIndex, int32_t& seriesIndex) const = 0;
    virtual void SetPriorityPosition(int32_t index) = 0;
    virtual void AddJob(int32_t index) = 0;
};

}  // namespace vex
