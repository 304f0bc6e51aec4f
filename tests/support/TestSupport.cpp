/*
 * Implements the shared test helpers. It locates pydicom's test files and reads and writes whole
 * files. It replaces a file so that the result has the same size plus a chosen kept or changed
 * modification time and kept or new inode. It runs shell commands and batched python3 runs. RAII
 * guards restore a temporary folder, an environment variable or the process locale on scope exit.
 * Problems are reported with ADD_FAILURE(), so the calling test keeps going and fails at its end.
 */
#include "tests/support/TestSupport.h"
#include "tests/support/PythonEach.h"

#include <gtest/gtest.h>

#include <chrono>
#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <locale>
#include <random>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace vex::test {

std::string PydicomTestFilesDir() {
    const char* env = std::getenv("VEX_PYDICOM_DIR");
    // A VEX_PYDICOM_DIR that is set but empty falls back to the build-time value. An empty base,
    // or one without data/test_files, gives an empty string.
    std::string base = (env != nullptr && env[0] != '\0') ? env : VEX_PYDICOM_DIR;
    if (base.empty()) return {};
    std::string dir = base + "/data/test_files";
    return std::filesystem::is_directory(dir) ? dir : std::string();
}

std::string PydicomFile(const std::string& relative) {
    const std::string dir = PydicomTestFilesDir();
    const std::string path = dir + "/" + relative;
    if (dir.empty() || !std::filesystem::exists(path)) {
        ADD_FAILURE() << "pydicom test file missing: " << relative
                      << " (install Debian's python3-pydicom: scripts/install-deps.sh)";
        return {};
    }
    return path;
}

std::vector<unsigned char> ReadFileBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    // A file that cannot be opened gives an empty vector, with no failure reported.
    return std::vector<unsigned char>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void WriteFileBytes(const std::string& path, const std::vector<unsigned char>& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

bool ReplaceFile(const std::string& path, const std::vector<unsigned char>& bytes, TReplaceKind kind) {
    struct stat before {};
    if (::stat(path.c_str(), &before) != 0) {
        ADD_FAILURE() << "no file to replace: " << path;
        return false;
    }
    // The change time has a coarse clock: the replacement must come after the old file's last
    // change on it, or a write that sets the times back would leave no trace at all (a real
    // replacement comes later than that). Waited for as a state: a probe written until its
    // change time has moved past the file's.
    const std::string probe = path + ".probe";
    // The probe is rewritten until its change time is later than the file's. After 30 seconds the
    // wait gives up with a failure, but the replacement still goes ahead.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    for (;;) {
        WriteFileBytes(probe, {1});
        struct stat p {};
        if (::stat(probe.c_str(), &p) == 0 &&
            (p.st_ctim.tv_sec > before.st_ctim.tv_sec ||
             (p.st_ctim.tv_sec == before.st_ctim.tv_sec && p.st_ctim.tv_nsec > before.st_ctim.tv_nsec)))
            break;
        if (std::chrono::steady_clock::now() > deadline) {
            ADD_FAILURE() << "the change time never moved on";
            break;
        }
    }
    std::remove(probe.c_str());
    // The old access and modification times are put back on the new content, so the replacement
    // kinds differ only where they mean to.
    struct timespec times[2] = {before.st_atim, before.st_mtim};
    // WrittenOver moves the modification time one second on. The other kinds keep it, so only the
    // inode, for RenamedInto, shows the change.
    if (kind == TReplaceKind::WrittenOver) times[1].tv_sec += 1;  // written a second later
    // RenamedInto writes a sibling file and renames it over the path, which gives a new inode. The
    // other kinds write in place and keep the inode.
    const std::string target = kind == TReplaceKind::RenamedInto ? path + ".next" : path;
    WriteFileBytes(target, bytes);
    if (::utimensat(AT_FDCWD, target.c_str(), times, 0) != 0 ||
        (target != path && std::rename(target.c_str(), path.c_str()) != 0)) {
        ADD_FAILURE() << "cannot replace " << path;
        return false;
    }
    struct stat after {};
    ::stat(path.c_str(), &after);
    const bool sameTime = after.st_mtim.tv_sec == before.st_mtim.tv_sec && after.st_mtim.tv_nsec == before.st_mtim.tv_nsec;
    // The bytes must have the old file's size. The modification time must be kept unless the kind
    // is WrittenOver, and the inode must be kept unless it is RenamedInto. For example,
    // RenamedInto needs the same size, the same time and a different inode.
    const bool ok = after.st_size == before.st_size && sameTime == (kind != TReplaceKind::WrittenOver) &&
                    (after.st_ino == before.st_ino) == (kind != TReplaceKind::RenamedInto);
    if (!ok) ADD_FAILURE() << "the replacement of " << path << " is not " << ReplaceKindName(kind);
    return ok;
}

std::string CommandOutput(const std::string& command) {
    std::string out;
    FILE* pipe = popen(command.c_str(), "r");
    if (pipe == nullptr) return out;
    char buffer[4096];
    size_t n;
    while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0) out.append(buffer, n);
    pclose(pipe);
    return out;
}

std::vector<std::string> PythonEach(const ScopedTempDir& dir, const std::string& script,
                                    const std::vector<std::string>& runs) {
    // Three scratch files go in dir: the script, the runs with one argument line each, and the
    // driver that loops over them.
    const std::string body = dir.File("each_body.py"), list = dir.File("each_runs.txt"), path = dir.File("each.py");
    WriteFileBytes(body, std::vector<unsigned char>(script.begin(), script.end()));
    std::string lines;
    for (const std::string& run : runs) lines += run + "\n";
    WriteFileBytes(list, std::vector<unsigned char>(lines.begin(), lines.end()));
    // Each run sees its own arguments and fresh globals, as a python3 of its own would.
    const std::string driver =
        "import io, shlex, sys, contextlib\n"
        "code = compile(open(sys.argv[1]).read(), 'fixture', 'exec')\n"
        "for line in open(sys.argv[2]).read().splitlines():\n"
        "    sys.argv = ['fixture'] + shlex.split(line)\n"
        "    out = io.StringIO()\n"
        "    try:\n"
        "        with contextlib.redirect_stdout(out):\n"
        "            exec(code, {'__name__': '__main__'})\n"
        "    except BaseException as e:\n"
        "        print('error: %r' % e); break\n"
        "    print(out.getvalue().split('\\n')[0])\n";
    WriteFileBytes(path, std::vector<unsigned char>(driver.begin(), driver.end()));
    std::vector<std::string> printed;
    // stderr is merged in, so anything python3 prints there, outside the redirected stdout, also
    // shows up as lines.
    std::string all = CommandOutput("/usr/bin/python3 '" + path + "' '" + body + "' '" + list + "' 2>&1");
    size_t at = 0;
    // Split at newlines, where a final newline adds no empty entry. For example, "a\nb\n" gives
    // {"a", "b"}.
    while (at < all.size()) {
        size_t end = all.find('\n', at);
        if (end == std::string::npos) end = all.size();
        printed.push_back(all.substr(at, end - at));
        at = end + 1;
    }
    return printed;
}

ScopedTempDir::ScopedTempDir() {
    std::random_device rd;
    const auto base = std::filesystem::temp_directory_path();
    // Up to 100 random names are tried. create_directory fails on an existing name, so a collision
    // just tries the next one. If every attempt fails, path_ stays empty and the destructor does
    // nothing.
    for (int attempt = 0; attempt < 100; ++attempt) {
        auto candidate = base / ("vex-test-" + std::to_string(rd()));
        std::error_code ec;
        if (std::filesystem::create_directory(candidate, ec)) {
            path_ = candidate.string();
            return;
        }
    }
    ADD_FAILURE() << "cannot create a temporary folder";
}

ScopedTempDir::~ScopedTempDir() {
    if (path_.empty()) return;
    std::error_code ec;
    // Make everything writable again first: tests take rights away.
    for (auto it = std::filesystem::recursive_directory_iterator(path_, ec);
         it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
        // Symlinked folders are skipped, so a link's target outside the tree keeps its
        // permissions.
        if (it->is_directory(ec) && !it->is_symlink(ec)) {
            std::filesystem::permissions(it->path(), std::filesystem::perms::owner_all,
                                         std::filesystem::perm_options::add, ec);
        }
    }
    std::filesystem::permissions(path_, std::filesystem::perms::owner_all, std::filesystem::perm_options::add, ec);
    // Errors land in ec and are ignored, so a destructor never throws.
    std::filesystem::remove_all(path_, ec);
}

ScopedEnv::ScopedEnv(std::string name, std::optional<std::string> value) : name_(std::move(name)) {
    // The value is copied before setenv can change it. If the variable was unset, old_ stays empty
    // and the destructor unsets it again.
    if (const char* old = std::getenv(name_.c_str())) old_ = old;
    if (value) {
        ::setenv(name_.c_str(), value->c_str(), 1);
    } else {
        ::unsetenv(name_.c_str());
    }
}

ScopedEnv::~ScopedEnv() {
    if (old_) {
        ::setenv(name_.c_str(), old_->c_str(), 1);
    } else {
        ::unsetenv(name_.c_str());
    }
}

ScopedLocale::ScopedLocale(const char* name) {
    const char* old = std::setlocale(LC_ALL, nullptr);
    oldC_ = old != nullptr ? old : "C";
    // If the C locale cannot be set, nothing has changed and active_ stays false. If the C++
    // locale cannot be built, the C locale is put back.
    if (std::setlocale(LC_ALL, name) == nullptr) return;
    try {
        std::locale::global(std::locale(name));
    } catch (const std::exception&) {
        std::setlocale(LC_ALL, oldC_.c_str());
        return;
    }
    active_ = true;
}

ScopedLocale::~ScopedLocale() {
    if (!active_) return;
    // The C++ global locale goes back to classic, not to whatever it was before.
    std::locale::global(std::locale::classic());
    std::setlocale(LC_ALL, oldC_.c_str());
}

int64_t RunQueueWaitNs(int tid) {
    std::ifstream in("/proc/self/task/" + std::to_string(tid) + "/schedstat");
    int64_t onCpu = 0, waiting = -1;
    // The first two numbers in schedstat are time on the CPU and time waiting on a run queue.
    // Reading fails with -1 when the thread's file cannot be read.
    if (!(in >> onCpu >> waiting)) return -1;
    return waiting;
}

int64_t RunQueueWaitNs() { return RunQueueWaitNs(static_cast<int>(::gettid())); }

std::vector<std::string> ChildEnvironment() {
    std::vector<std::string> env;
    for (char** e = environ; *e != nullptr; ++e) {
        const std::string entry(*e);
        // The gtest sharding variables are dropped so that a child test program runs all of its
        // tests, not one shard.
        if (entry.rfind("GTEST_SHARD_INDEX=", 0) == 0 || entry.rfind("GTEST_TOTAL_SHARDS=", 0) == 0 ||
            entry.rfind("GTEST_SHARD_STATUS_FILE=", 0) == 0)
            continue;
        env.push_back(entry);
    }
    return env;
}

}  // namespace vex::test
