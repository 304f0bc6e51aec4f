#pragma once
// How the process keeps freed memory.

namespace vex::platform {

// Freed blocks of up to 32 MB, and up to 64 MB of free memory at the top of the heap, stay with
// the process instead of going back to the system. A viewer stepping through a series frees and
// allocates image-sized blocks (pixel data, sample buffers, pictures, the outside library's
// decoding buffers) for every image; returned to the system each time, every block comes back as
// fresh pages that fault in one by one. Runs once per process; later calls do nothing.
void KeepFreedImageMemory();

}  // namespace vex::platform
