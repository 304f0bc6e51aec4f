// A "dicom.dll" without the library's exports: the holder must treat it as a library that lacks them.
extern "C" __attribute__((visibility("default"))) int NotTheDicomLibrary() { return 1; }
