// The version the viewer compares with the archive's copy of "dicom.dll".
#include "libraries/VersionNote.h"

VEX_VERSION_NOTE(3, 1, 0, 0);
