#include "ViewerPlugin/core/Singleton.h"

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

TSingleton& TSingleton::Acquire(std::string_view className,
                                const std::function<std::unique_ptr<TSingleton>()>& make) {
    std::lock_guard<std::recursive_mutex> lock(RegistryMutex());
    auto& registry = Registry();
    if (!registry) registry = std::make_unique<std::vector<Entry>>();
    for (const Entry& e : *registry) {
        if (SameText(e.className, className)) return *e.instance;
    }
    std::unique_ptr<TSingleton> fresh = make();
    fresh->Init();  // an exception here releases `fresh` and registers nothing
    TSingleton* raw = fresh.release();
    Registry()->push_back(Entry{std::string(className), raw});
    return *raw;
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
