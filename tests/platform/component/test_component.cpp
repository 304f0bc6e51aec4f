/*
 * Unit tests for the component layer: GUID text, variant conversions, reference counts and the
 * module unload check, property dispatch through a TDispatchTable, connection points, and loading
 * the stub library through its exported entry points. TThing and TSink are in-process objects
 * built on TComObject, each answering only IID_IDispatch in FindInterface. The last two tests
 * point XDG_DATA_HOME at a temporary directory so registrations land there. The unload test needs
 * the module count at zero when it starts, so it relies on earlier tests releasing everything they
 * create.
 */
#include "platform/component/Component.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <thread>

#include "tests/support/TestSupport.h"

using namespace vex::component;
using vex::test::ScopedEnv;
using vex::test::ScopedTempDir;

namespace {

// Same class id the stub library accepts; kEventsIid serves both as the connection point's
// interface and as a class id the stub rejects.
constexpr GUID kStubClsid{0x5EC0DE01, 0x1234, 0x4321, {0x80, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07}};
constexpr GUID kEventsIid{0x5EC0DE02, 0x1234, 0x4321, {0x80, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x08}};

// A control-like object: a text property, a count that only converts, a read-only flag and a
// property whose put throws.
class TThing final : public TComObject<IDispatch> {
public:
    TThing() {
        table.AddProperty("ServerURL", 201, [this](TVariant& r) { r = TVariant(url); return S_OK; },
                          [this](const TVariant& v) { return v.ToString(url); });
        // Write-only: a failed conversion keeps the previous count, as the dispatch test checks.
        table.AddProperty("SetImageCount", 202, {}, [this](const TVariant& v) {
            int32_t n;
            const HRESULT hr = v.ToInt32(n);
            if (Succeeded(hr)) count = n;
            return hr;
        });
        // Read-only, and it returns the text false rather than a boolean.
        table.AddProperty("CanCreateReports", 203, [](TVariant& r) { r = TVariant("false"); return S_OK; }, {});
        // The throwing setter shows that dispatch reports an exception as E_FAIL.
        table.AddProperty("Broken", 204, {}, [](const TVariant&) -> HRESULT { throw std::runtime_error("boom"); });
    }
    HRESULT GetIDsOfNames(std::string_view name, DISPID& id) override { return table.GetIDsOfNames(name, id); }
    HRESULT Invoke(DISPID id, TInvokeKind kind, std::span<const TVariant> args, TVariant* result) override {
        return table.Invoke(id, kind, args, result);
    }
    TDispatchTable table;
    std::string url;
    int32_t count = -1;

protected:
    bool FindInterface(const GUID& iid, void** out) override {
        if (iid != IID_IDispatch) return false;
        *out = static_cast<IDispatch*>(this);
        return true;
    }
};

// An event sink that records the DISPIDs it is called with.
class TSink final : public TComObject<IDispatch> {
public:
    // Names never resolve; events reach the sink by id, and each id is appended in call order.
    HRESULT GetIDsOfNames(std::string_view, DISPID&) override { return DISP_E_UNKNOWNNAME; }
    HRESULT Invoke(DISPID id, TInvokeKind, std::span<const TVariant>, TVariant*) override {
        calls.push_back(id);
        return S_OK;
    }
    std::vector<DISPID> calls;

protected:
    bool FindInterface(const GUID& iid, void** out) override {
        if (iid != IID_IDispatch) return false;
        *out = static_cast<IDispatch*>(this);
        return true;
    }
};

}  // namespace

TEST(Component, GuidTextRoundTripsAndRejectsMalformedText) {
    EXPECT_EQ(GuidToString(IID_IDispatch), "{00020400-0000-0000-C000-000000000046}");
    GUID g;
    ASSERT_TRUE(GuidFromString("{5ec0de01-1234-4321-8001-020304050607}", g));
    EXPECT_EQ(g, kStubClsid);
    ASSERT_TRUE(GuidFromString("5EC0DE01-1234-4321-8001-020304050607", g));
    // Braces are optional and hex is case-insensitive; the bad cases are empty text, a last group
    // one digit short or one digit long, a non-hex digit and a wrong separator.
    for (const char* bad : {"", "{5EC0DE01-1234-4321-8001-02030405060}", "{5EC0DE01-1234-4321-8001-0203040506070}",
                            "{5EC0DE0G-1234-4321-8001-020304050607}", "{5EC0DE01:1234-4321-8001-020304050607}"})
        EXPECT_FALSE(GuidFromString(bad, g)) << bad;
}

TEST(Component, VariantConversionsFollowTheAutomationRules) {
    struct Case { TVariant in; HRESULT hr; int32_t value; };
    // Text is trimmed and may carry a plus sign but must be all digits and fit 32 bits; true gives
    // -1, 2.5 gives 2 and an empty variant gives 0.
    const Case cases[] = {
        {TVariant("12"), S_OK, 12}, {TVariant(" 7 "), S_OK, 7}, {TVariant("+3"), S_OK, 3},
        {TVariant("abc"), DISP_E_TYPEMISMATCH, 0}, {TVariant("12abc"), DISP_E_TYPEMISMATCH, 0},
        {TVariant(""), DISP_E_TYPEMISMATCH, 0}, {TVariant("99999999999"), DISP_E_TYPEMISMATCH, 0},
        {TVariant(true), S_OK, -1}, {TVariant(2.5), S_OK, 2}, {TVariant(), S_OK, 0},
    };
    for (const auto& c : cases) {
        int32_t v = 0;
        EXPECT_EQ(c.in.ToInt32(v), c.hr);
        if (c.hr == S_OK) {
            EXPECT_EQ(v, c.value);
        }
    }
    std::string s;
    ASSERT_EQ(TVariant(int32_t{42}).ToString(s), S_OK);
    EXPECT_EQ(s, "42");
    ASSERT_EQ(TVariant(false).ToString(s), S_OK);
    EXPECT_EQ(s, "False");
    bool b = false;
    ASSERT_EQ(TVariant("TRUE").ToBool(b), S_OK);
    EXPECT_TRUE(b);
}

TEST(Component, ReferenceCountsAndServerLocksDecideWhetherTheModuleMayUnload) {
    ASSERT_TRUE(ModuleCanUnload());
    // Creating the factory already keeps the module from unloading.
    auto* factory = new TClassFactory([] { return static_cast<IUnknown*>(static_cast<IDispatch*>(new TThing())); });
    EXPECT_FALSE(ModuleCanUnload());
    TComPtr<IDispatch> thing;
    ASSERT_EQ(factory->CreateInstance(nullptr, IID_IDispatch, thing.put()), S_OK);
    // Non-null on purpose, so the test can see a refused aggregation write null back.
    void* none = reinterpret_cast<void*>(1);
    EXPECT_EQ(factory->CreateInstance(thing.get(), IID_IDispatch, &none), CLASS_E_NOAGGREGATION);
    EXPECT_EQ(none, nullptr);
    EXPECT_EQ(factory->CreateInstance(nullptr, IID_IConnectionPoint, &none), E_NOINTERFACE);
    // The server lock outlives the factory and is dropped at the end with ModuleLock(false), so
    // both calls work on the same module lock.
    factory->LockServer(true);
    factory->Release();
    EXPECT_FALSE(ModuleCanUnload());
    // QueryInterface for IUnknown gives the same object and one more reference.
    TComPtr<IUnknown> unknown;
    ASSERT_EQ(thing->QueryInterface(IID_IUnknown, unknown.put()), S_OK);
    // thing and unknown each hold one reference, so AddRef reports 3.
    EXPECT_EQ(thing->AddRef(), 3u);
    EXPECT_EQ(thing->Release(), 2u);
    unknown.reset();
    thing.reset();
    EXPECT_FALSE(ModuleCanUnload());  // the server lock still holds
    ModuleLock(false);
    EXPECT_TRUE(ModuleCanUnload());
}

TEST(Component, DispatchByNameAndIdWithErrorsForUnknownWrongTypeWrongThreadAndThrows) {
    TComPtr<TThing> thing(new TThing());
    DISPID id = 0;
    // Name lookup ignores case, here and in GetByName below.
    ASSERT_EQ(thing->GetIDsOfNames("serverurl", id), S_OK);
    EXPECT_EQ(id, 201);
    EXPECT_EQ(thing->GetIDsOfNames("NoSuchProperty", id), DISP_E_UNKNOWNNAME);

    const TVariant url("http://127.0.0.1:8080/pacs");
    ASSERT_EQ(thing->Invoke(201, TInvokeKind::PropertyPut, std::span(&url, 1), nullptr), S_OK);
    TVariant got;
    ASSERT_EQ(thing->table.GetByName("SERVERURL", got), S_OK);
    EXPECT_EQ(got, url);

    EXPECT_EQ(thing->table.PutByName("SetImageCount", TVariant("abc")), DISP_E_TYPEMISMATCH);
    EXPECT_EQ(thing->count, -1);  // nothing changed
    EXPECT_EQ(thing->table.PutByName("SetImageCount", TVariant("12")), S_OK);
    EXPECT_EQ(thing->count, 12);

    EXPECT_EQ(thing->table.PutByName("CanCreateReports", TVariant("true")), DISP_E_MEMBERNOTFOUND);
    EXPECT_EQ(thing->Invoke(999, TInvokeKind::PropertyGet, {}, &got), DISP_E_MEMBERNOTFOUND);
    // A put with no argument is refused as a bad parameter count.
    EXPECT_EQ(thing->Invoke(201, TInvokeKind::PropertyPut, {}, nullptr), DISP_E_BADPARAMCOUNT);
    EXPECT_EQ(thing->table.PutByName("Broken", TVariant("x")), E_FAIL);

    HRESULT offThread = S_OK;
    // The table rejects calls from a thread other than the one the test runs on, and the url keeps
    // the value set before.
    std::thread([&] { offThread = thing->table.PutByName("ServerURL", TVariant("x")); }).join();
    EXPECT_EQ(offThread, RPC_E_WRONG_THREAD);
    EXPECT_EQ(thing->url, "http://127.0.0.1:8080/pacs");
}

TEST(Component, ConnectionPointFiresEverySinkInOrderUntilUnadvised) {
    TComPtr<TConnectionPoint> point(new TConnectionPoint(kEventsIid));
    TComPtr<TSink> a(new TSink()), b(new TSink());
    uint32_t ca = 0, cb = 0;
    // Each Advise adds a reference to its sink, so a holds 2 until its Unadvise; a cookie can be
    // unadvised only once.
    ASSERT_EQ(point->Advise(a.get(), ca), S_OK);
    ASSERT_EQ(point->Advise(b.get(), cb), S_OK);
    EXPECT_EQ(a->RefCount(), 2u);
    // Fire invokes every advised sink with the given id; after a is unadvised only b records -600.
    EXPECT_EQ(point->Fire(-602), S_OK);
    ASSERT_EQ(point->Unadvise(ca), S_OK);
    EXPECT_EQ(point->Unadvise(ca), CONNECT_E_NOCONNECTION);
    EXPECT_EQ(point->Fire(-600), S_OK);
    EXPECT_EQ(a->calls, (std::vector<DISPID>{-602}));
    EXPECT_EQ(b->calls, (std::vector<DISPID>{-602, -600}));
    EXPECT_EQ(a->RefCount(), 1u);
    // DisconnectAll releases the remaining sinks' references and empties the list.
    point->DisconnectAll();
    EXPECT_EQ(b->RefCount(), 1u);
    EXPECT_EQ(point->SinkCount(), 0u);
}

TEST(Component, LibraryIsLoadedThroughItsEntryPointsAndStaysWhileObjectsLive) {
    // Registration is written under this temporary data directory instead of the user's.
    ScopedTempDir home;
    ScopedEnv data("XDG_DATA_HOME", home.Path());
    TComponentLibrary library;
    std::string error;
    // Load needs the full build path used below; the bare file name fails.
    EXPECT_FALSE(library.Load("stub_component.so", &error));  // never a search path
    ASSERT_TRUE(library.Load(VEX_STUB_COMPONENT, &error)) << error;

    ASSERT_EQ(library.Register(), S_OK);
    const auto registered = FindRegisteredComponent(kStubClsid);
    ASSERT_TRUE(registered.has_value());
    EXPECT_EQ(*registered, VEX_STUB_COMPONENT);

    TComPtr<IDispatch> object;
    void* none = nullptr;
    // A class id the library does not serve comes back as CLASS_E_CLASSNOTAVAILABLE from its
    // DllGetClassObject.
    EXPECT_EQ(library.CreateInstance(kEventsIid, IID_IDispatch, &none), CLASS_E_CLASSNOTAVAILABLE);
    ASSERT_EQ(library.CreateInstance(kStubClsid, IID_IDispatch, object.put()), S_OK);
    DISPID id;
    ASSERT_EQ(object->GetIDsOfNames("value", id), S_OK);
    // Non-ASCII text must survive the put and the get unchanged.
    const TVariant text("Müller");
    ASSERT_EQ(object->Invoke(id, TInvokeKind::PropertyPut, std::span(&text, 1), nullptr), S_OK);
    TVariant got;
    ASSERT_EQ(object->Invoke(id, TInvokeKind::PropertyGet, {}, &got), S_OK);
    EXPECT_EQ(got, text);

    // While object lives the library reports S_FALSE, Unload refuses and the library stays loaded;
    // once it is released, unregistering and unloading both succeed.
    EXPECT_EQ(library.CanUnloadNow(), S_FALSE);
    EXPECT_FALSE(library.Unload());
    EXPECT_TRUE(library.Loaded());
    object.reset();
    EXPECT_EQ(library.CanUnloadNow(), S_OK);
    ASSERT_EQ(library.Unregister(), S_OK);
    EXPECT_FALSE(FindRegisteredComponent(kStubClsid).has_value());
    EXPECT_TRUE(library.Unload());
    EXPECT_FALSE(library.Loaded());
}

TEST(Component, RegistrationNeedsAnAbsolutePath) {
    ScopedTempDir home;
    ScopedEnv data("XDG_DATA_HOME", home.Path());
    std::string error;
    // A relative path is refused and leaves nothing registered; an absolute one is stored and read
    // back as given.
    EXPECT_FALSE(RegisterComponent(kStubClsid, "Stub", "lib/stub.so", &error));
    EXPECT_FALSE(FindRegisteredComponent(kStubClsid).has_value());
    ASSERT_TRUE(RegisterComponent(kStubClsid, "Stub", "/opt/vex/lib/vex/stub.so", &error)) << error;
    EXPECT_EQ(FindRegisteredComponent(kStubClsid).value_or(""), "/opt/vex/lib/vex/stub.so");
}
