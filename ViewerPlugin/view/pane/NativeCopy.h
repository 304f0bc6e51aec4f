#pragma once
// The native copy of a compressed image made by the pane itself: the frames the pane's own
// decoders expand exactly as the outside DICOM library does (grey lossless JPEG) are decoded once,
// the explicit VR little endian file is composed in memory from the file's own bytes and written
// to the day cache, and the pane reads its dataset from those same bytes. Anything else goes
// through the library as before.

#include <sys/stat.h>

#include <string>
#include <string_view>

namespace vex {

struct DICOMdata;

// Composes the explicit VR little endian form of `fileName`, whose header `info` describes, into
// `copy`: the meta group with the new transfer syntax and this system's implementation UID and
// name, the dataset's bytes as they are (group 0002 elements found in the dataset left out), the
// decoded frames as one native (7FE0,0010) value (OW, as the library writes it), and what
// follows the encapsulated pixel data. False, with the reason in `why`, for a file this does not
// handle (another transfer syntax, colour, another layout, pixel data nested in a sequence, a
// file not laid out as expected) and for a frame that does not decode whole; nothing is written.
bool ComposeNativeCopy(const std::string& fileName, const DICOMdata& info, std::string& copy, std::string& why);

// Writes `bytes` as the whole file `target`: into a new file beside it, renamed over it once
// complete, so that a reader never meets part of a file and a failure leaves no new file and the
// old one as it was. False with the reason in `error`.
bool WriteWholeFile(const std::string& target, std::string_view bytes, std::string& error);

// Told when the pane has replaced an existing file by a copy of its own making (a native copy
// written over a compressed file of the day cache): the file's identity before and after. The
// day cache's record of checked files carries a check over, as the copy holds the object checked.
using TFileReplacedHook = void (*)(const std::string& path, const struct ::stat& before, const struct ::stat& after);
void SetFileReplacedHook(TFileReplacedHook hook);
// Calls the hook with the file now under `path`.
void NotifyFileReplaced(const std::string& path, const struct ::stat& before);

// The same write on a worker thread, so that the caller goes on at once: writes run one after
// another in the order given; while several wait, a caller that gives one more waits for room
// (their bytes are held until written). A failed write is logged ("WriteWholeFileLater") and,
// like WriteWholeFile, leaves no new file and the old one as it was.
void WriteWholeFileLater(const std::string& target, std::string bytes);
// Waits until the writes of `target` given to WriteWholeFileLater have ended, so that what reads
// the file next finds it whole; WaitForAllWrites waits for every write given.
void WaitForWritesOf(const std::string& target);
void WaitForAllWrites();

}  // namespace vex
