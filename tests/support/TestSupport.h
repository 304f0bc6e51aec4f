#pragma once
// Helpers shared by the test programs.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace vex::test {

// A file of Debian's python3-pydicom test data ("CT_small.dcm", "charset_files/chrH31.dcm" ...).
// Fails the current test (and returns an empty path) when pydicom's data is not installed.
std::string PydicomFile(const std::string& relative);
// The folder pydicom/data/test_files, or empty when missing.
std::string PydicomTestFilesDir();

std::vector<unsigned char> ReadFileBytes(const std::string& path);
void WriteFileBytes(const std::string& path, const std::vector<unsigned char>& bytes);

// What a shell command writes to its standard output (the reference tools: dsrdump, dcmdump ...);
// empty when it cannot be run.
std::string CommandOutput(const std::string& command);

// How another program puts another object under a file's name.
enum class TReplaceKind {
    WrittenOver,        // written over in place: same inode, new modification time
    WrittenOverStamp,   // written over in place, its times set back (a copy that keeps times)
    RenamedInto,        // a new file renamed into place, given the old file's times
};
inline const char* ReplaceKindName(TReplaceKind kind) {
    return kind == TReplaceKind::WrittenOver      ? "written over"
           : kind == TReplaceKind::WrittenOverStamp ? "written over, times kept"
                                                    : "renamed into place, times kept";
}
// Replaces the file at `path` by `bytes` as `kind` says. False (and a failure of the current
// test) when the file is not then what the kind promises: the same size and, but for
// WrittenOver, the same modification time to the nanosecond.
bool ReplaceFile(const std::string& path, const std::vector<unsigned char>& bytes, TReplaceKind kind);

// Nanoseconds the calling thread has stood runnable but waiting for a core (the second figure of
// its schedstat), or -1 where the kernel does not tell. Tests that bound how long the UI thread
// stalls take this off: on a loaded machine other programs have the cores, which says nothing of
// the viewer.
int64_t RunQueueWaitNs();
int64_t RunQueueWaitNs(int tid);

// A fresh folder under the system's temporary folder, removed with its content on destruction.
class ScopedTempDir {
public:
    ScopedTempDir();
    ~ScopedTempDir();
    ScopedTempDir(const ScopedTempDir&) = delete;
    ScopedTempDir& operator=(const ScopedTempDir&) = delete;
    const std::string& Path() const { return path_; }  // without a trailing "/"
    std::string File(const std::string& name) const { return path_ + "/" + name; }

private:
    std::string path_;
};

// Sets (or with nullopt unsets) an environment variable; restores it on destruction.
class ScopedEnv {
public:
    ScopedEnv(std::string name, std::optional<std::string> value);
    ~ScopedEnv();
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;

private:
    std::string name_;
    std::optional<std::string> old_;
};

// Switches the C and C++ global locales (as Qt does from the environment); restores them on
// destruction. `Active()` is false when the locale is not installed.
class ScopedLocale {
public:
    explicit ScopedLocale(const char* name);
    ~ScopedLocale();
    ScopedLocale(const ScopedLocale&) = delete;
    ScopedLocale& operator=(const ScopedLocale&) = delete;
    bool Active() const { return active_; }

private:
    bool active_ = false;
    std::string oldC_;
};

// This process's environment for a child that runs one test of this program by its filter:
// without CTest's shard variables, which would give the child another shard's tests, or none.
std::vector<std::string> ChildEnvironment();

}  // namespace vex::test
