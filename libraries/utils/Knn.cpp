// "utils.dll": the nearest-neighbour search behind automatic slice synchronisation. A series has
// at most a few thousand slices, so a linear scan over the added points is all it needs.

#include <cstddef>
#include <new>
#include <vector>

#include "libraries/utils/UtilsApi.h"

namespace {

struct Point {
    double x, y, z;
};

struct Knn {
    VexKnn base;  // first member: the object callers hold
    std::vector<Point> points;
};

void AddPoint(VexKnn* self, double x, double y, double z) {
    if (self == nullptr) return;
    try {
        reinterpret_cast<Knn*>(self)->points.push_back({x, y, z});
    } catch (...) {
        // Out of memory: the point is not added, and the caller's index count stays right
        // because FindNearest only answers with indexes of points that exist.
    }
}

int32_t FindNearest(VexKnn* self, double x, double y, double z) {
    if (self == nullptr) return -1;
    const std::vector<Point>& points = reinterpret_cast<Knn*>(self)->points;
    int32_t best = -1;
    double bestDistance = 0.0;
    for (std::size_t i = 0; i < points.size() && i < 0x7FFFFFFF; ++i) {
        const double dx = points[i].x - x, dy = points[i].y - y, dz = points[i].z - z;
        const double d = dx * dx + dy * dy + dz * dz;
        // A NaN distance never wins.
        if (best < 0 ? d == d : d < bestDistance) {
            best = static_cast<int32_t>(i);
            bestDistance = d;
        }
    }
    return best;
}

void Release(VexKnn* self) { delete reinterpret_cast<Knn*>(self); }

const VexKnnTable kTable = {AddPoint, FindNearest, Release};

}  // namespace

extern "C" __attribute__((visibility("default"))) VexKnn* CreateKNN(void) {
    Knn* knn = new (std::nothrow) Knn;
    if (knn == nullptr) return nullptr;
    knn->base.Table = &kTable;
    return &knn->base;
}
