#pragma once
// Base of every class of which the process holds exactly one instance.
//
// Instances live in one process-wide registry keyed by class name (compared without regard to
// case), in creation order. A subclass offers a class-level GetInstance(args...) that fetches the
// registered instance or creates it (running Init once), and then runs its per-request set-up
// with that request's arguments. Instances stay until FreeSingletons runs at unload: it calls
// every Done first, then releases every instance, both in creation order.

#include <functional>
#include <string_view>

namespace vex {

class TSingleton {
public:
    TSingleton(const TSingleton&) = delete;
    TSingleton& operator=(const TSingleton&) = delete;

protected:
    TSingleton() = default;
    // Only the registry frees an instance (FreeSingletons): `delete &X::GetInstance()` does not
    // compile, so no caller can leave the registry pointing at freed memory. Subclasses keep
    // their destructors non-public too.
    virtual ~TSingleton() = default;

    // Runs once, right after the instance is first created; an exception leaves nothing
    // registered and reaches the caller of GetInstance. Overrides call the base first.
    virtual void Init() {}
    // Runs once when the registry is freed. Overrides call the base first.
    virtual void Done() {}

    // Fetches the instance registered under className, or creates it with make() and Init().
    // The look-up and the first creation are serialised, so two threads racing for the first
    // instance get one object.
    static TSingleton& Acquire(std::string_view className, const std::function<TSingleton*()>& make);

    template <class T>
    static T& AcquireAs(std::string_view className) {
        return static_cast<T&>(Acquire(className, [] { return static_cast<TSingleton*>(new T()); }));
    }

    friend void FreeSingletons();
};

// Calls Done on every registered instance, then releases them all and forgets the registry.
// Runs when the library unloads; tests may call it. Does nothing when no registry exists.
void FreeSingletons();

// True while a registry exists (after the first request, until FreeSingletons).
bool SingletonRegistryExists();

}  // namespace vex
