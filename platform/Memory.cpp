#include "platform/Memory.h"

#include <malloc.h>

#include <mutex>

namespace vex::platform {

void KeepFreedImageMemory() {
    static std::once_flag once;
    std::call_once(once, [] {
#if defined(__GLIBC__)
        // A fixed threshold also stops glibc from moving it on its own.
        mallopt(M_MMAP_THRESHOLD, 32 * 1024 * 1024);
        mallopt(M_TRIM_THRESHOLD, 64 * 1024 * 1024);
#endif
    });
}

}  // namespace vex::platform
