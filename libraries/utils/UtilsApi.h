#pragma once
// The binary interface of the outside utility library "utils.dll": a shared object loaded at run
// time whose one export "CreateKNN" makes a nearest-neighbour object. The object is a plain C
// structure whose first member points at its table of operations, in this order:
//   AddPoint(object, x, y, z)         adds a point; points are numbered from 0 in the order added
//   FindNearest(object, x, y, z)      the number of the added point nearest to (x, y, z) by
//                                     Euclidean distance (the first of equally near ones); -1
//                                     when no point was added
//   Release(object)                   destroys the object
// Only C types cross the boundary, so the library and its callers need not share a compiler.

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct VexKnn VexKnn;

typedef struct VexKnnTable {
    void (*AddPoint)(VexKnn* self, double x, double y, double z);
    int32_t (*FindNearest)(VexKnn* self, double x, double y, double z);
    void (*Release)(VexKnn* self);
} VexKnnTable;

struct VexKnn {
    const VexKnnTable* Table;
};

// "CreateKNN": a new object, owned by the caller until it calls Release; NULL when out of memory.
typedef VexKnn* (*VexCreateKnnFn)(void);

#ifdef __cplusplus
}
#endif
