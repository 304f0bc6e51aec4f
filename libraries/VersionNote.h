#pragma once
// The version of an outside library, kept where Windows kept a version resource: an ELF note
// (name "VeX", type 1) holding four 16-bit numbers: major, minor, release, build. The viewer reads
// it from the file without loading the library (platform/FileVersion.h).
#define VEX_VERSION_NOTE(major, minor, release, build)                                     \
    __asm__(".pushsection .note.vex.version,\"a\",%note\n"                                 \
            ".balign 4\n"                                                                  \
            ".long 4\n"                                                                    \
            ".long 8\n"                                                                    \
            ".long 1\n"                                                                    \
            ".asciz \"VeX\"\n"                                                             \
            ".balign 4\n"                                                                  \
            ".short " #major ", " #minor ", " #release ", " #build "\n"                    \
            ".balign 4\n"                                                                  \
            ".popsection\n")
