#include "ViewerPlugin/core/Singleton.h"

#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "ViewerPlugin/core/Strings.h"

namespace vex {
namespace {

struct Entry {
    std::string className;
    TSingleton* instance;
};

// Recursive: an Init may request another singleton (a holder that logs while it loads).
std::recursive_mutex& RegistryMutex() {
    static std::recursive_mutex m;
    return m;
}

std::unique_ptr<std::vector<Entry>>& Registry() {
    static std::unique_ptr<std::vector<Entry>> registry;
    return registry;
}

// Frees the registry when the program or library goes away. Constructed after the two
// function-local statics above, so it is destroyed before them.
struct Finalizer {
    Finalizer() {
        RegistryMutex();
        Registry();
    }
    ~Finalizer() { FreeSingletons(); }
} g_finalizer;

}  // namespace

TSingleton& TSingleton::Acquire(std::string_view className, const std::function<TSingleton*()>& make) {
    std::lock_guard<std::recursive_mutex> lock(RegistryMutex());
    auto& registry = Registry();
    if (!registry) registry = std::make_unique<std::vector<Entry>>();
    for (const Entry& e : *registry) {
        if (SameText(e.className, className)) return *e.instance;
    }
    TSingleton* fresh = make();
    try {
        fresh->Init();
        Registry()->push_back(Entry{std::string(className), fresh});
    } catch (...) {
        delete fresh;  // a failed Init leaves nothing registered
        throw;
    }
    return *fresh;
}

void FreeSingletons() {
    std::lock_guard<std::recursive_mutex> lock(RegistryMutex());
    auto& registry = Registry();
    if (!registry) return;
    // Every Done runs before any instance is released, so a Done may still reach another
    // singleton's object.
    for (Entry& e : *registry) e.instance->Done();
    std::unique_ptr<std::vector<Entry>> entries = std::move(registry);
    for (Entry& e : *entries) delete e.instance;
}

bool SingletonRegistryExists() {
    std::lock_guard<std::recursive_mutex> lock(RegistryMutex());
    return Registry() != nullptr;
}

}  // namespace vex
