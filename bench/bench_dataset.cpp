// The dataset reader against DCMTK's DcmFileFormat::loadFile on a series of 120 CT slices of
// 512x512 (made at start by tools/gen_bench_ct.py with pydicom in a temporary folder):
//  - header only: ours without pixel data, DCMTK with its default lazy loading of large values;
//  - full read: ours with pixel data, DCMTK with every value loaded.
// BM_Ratio runs both in one loop and reports DCMTK's time over ours (goal for the full read: >= 2),
// with the cost of merely copying the files into memory beside them. BM_ManyPrivateItems reads a
// slice with a private sequence of two million tiny items: time and heap against DCMTK's;
// BM_ManyPublicItems one with a public sequence of 200,000 small items, every one kept;
// BM_ManyPublicItemsDefault and BM_ManyPrivateElements slices with two million items in a public
// sequence or two million private elements, read as the viewer reads them and keeping all.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <malloc.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include <dcmtk/dcmdata/dcfilefo.h>
#include <dcmtk/dcmdata/dcdeftag.h>
#include <dcmtk/dcmdata/dcsequen.h>

#include "ViewerPlugin/dicom/DatasetTree.h"
#include "bench/BenchSeries.h"

namespace {

constexpr int kSlices = 120;

using Series = vex::bench::TBenchSeries;

const Series& TheSeries() {
    static Series series(kSlices);
    return series;
}

size_t OurRead(const std::string& file, bool pixels) {
    vex::TdcmHdrObj tree;
    tree.LoadPixelData = pixels;
    tree.SetFilename(file);
    vex::TdcmTag* tag = tree.FindTag(0x7FE0, 0x0010);
    return tag ? tag->Value.size() : 0;
}

size_t DcmtkRead(const std::string& file, bool pixels) {
    DcmFileFormat ff;
    OFCondition status = pixels ? ff.loadFile(file.c_str(), EXS_Unknown, EGL_noChange, 0xFFFFFFFFu) : ff.loadFile(file.c_str());
    if (status.bad()) std::abort();
    const Uint16* data = nullptr;
    unsigned long count = 0;
    if (pixels) ff.getDataset()->findAndGetUint16Array(DCM_PixelData, data, &count);
    return count;
}

template <size_t (*Read)(const std::string&, bool)>
void ReadSeries(benchmark::State& state, bool pixels) {
    const auto& files = TheSeries().Files();
    for (auto _ : state)
        for (const auto& f : files) benchmark::DoNotOptimize(Read(f, pixels));
    state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(files.size()));
}

void BM_OursHeaderOnly(benchmark::State& state) { ReadSeries<OurRead>(state, false); }
void BM_DcmtkHeaderOnly(benchmark::State& state) { ReadSeries<DcmtkRead>(state, false); }
void BM_OursFull(benchmark::State& state) { ReadSeries<OurRead>(state, true); }
void BM_DcmtkFull(benchmark::State& state) { ReadSeries<DcmtkRead>(state, true); }
BENCHMARK(BM_OursHeaderOnly)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DcmtkHeaderOnly)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_OursFull)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DcmtkFull)->Unit(benchmark::kMillisecond);

// What any reader that keeps the pixel bytes must at least spend on a file: open it, read it whole
// by one pread into a buffer that is not zero-filled, close it; no parse. On a warm cache this is
// the copy from the page cache, bound by memory bandwidth, and it dominates a full read.
size_t CopyFloorRead(const std::string& file, bool) {
    int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) std::abort();
    struct stat st {};
    if (::fstat(fd, &st) != 0) std::abort();
    const size_t size = static_cast<size_t>(st.st_size);
    std::unique_ptr<char[]> buffer(new char[size]);
    const ssize_t got = ::pread(fd, buffer.get(), size, 0);
    ::close(fd);
    if (got != static_cast<ssize_t>(size)) std::abort();
    return static_cast<size_t>(static_cast<unsigned char>(buffer[size - 1]));
}

// Both readers over the series in one run, so the ratio comes from one run. The readers take turns
// pass by pass (a pass reads the whole series, so neither finds the files in the processor's
// caches after the other) and each reader's fastest pass counts: a burst of load from elsewhere on
// the machine then lands on neither. Each timed pass follows an untimed one of the same reader: the
// cost of a full read is mostly memory traffic, and whether the allocator hands back pages already
// touched by the previous file decides much of it; each reader is timed in the steady state it
// reaches on its own. The copy floor (CopyFloorRead) is timed the same way: full_dcmtk_over_floor
// is the most any full reader could reach on this machine.
void BM_Ratio(benchmark::State& state) {
    const auto& files = TheSeries().Files();
    using Clock = std::chrono::steady_clock;
    using Read = size_t (*)(const std::string&, bool);
    auto pass = [&](Read read, bool pixels) {
        for (const auto& f : files) benchmark::DoNotOptimize(read(f, pixels));  // settle
        auto t0 = Clock::now();
        for (const auto& f : files) benchmark::DoNotOptimize(read(f, pixels));
        return std::chrono::duration<double>(Clock::now() - t0).count();
    };
    const double none = std::numeric_limits<double>::infinity();
    double ours[2] = {none, none}, dcmtk[2] = {none, none}, floor = none;
    for (auto _ : state) {
        for (int round = 0; round < 3; ++round) {
            for (int pixels = 0; pixels < 2; ++pixels) {
                ours[pixels] = std::min(ours[pixels], pass(OurRead, pixels != 0));
                dcmtk[pixels] = std::min(dcmtk[pixels], pass(DcmtkRead, pixels != 0));
            }
            floor = std::min(floor, pass(CopyFloorRead, true));
        }
    }
    state.counters["header_dcmtk_over_ours"] = dcmtk[0] / ours[0];
    state.counters["full_dcmtk_over_ours"] = dcmtk[1] / ours[1];
    state.counters["full_ours_ms"] = ours[1] * 1e3;
    state.counters["full_dcmtk_ms"] = dcmtk[1] * 1e3;
    state.counters["full_floor_ms"] = floor * 1e3;
    state.counters["full_dcmtk_over_floor"] = dcmtk[1] / floor;
}
BENCHMARK(BM_Ratio)->Unit(benchmark::kMillisecond);

// A CT-like slice carrying a private sequence of two million items of one 10-byte element each
// (26 bytes an item in the file, 52 MB in all), as an archive may hand over. Measured: our read as
// the viewer does it (private items past the tree's node limit passed over), our read keeping
// every item, and DCMTK's DcmFileFormat::loadFile; for each, the time of the read and the heap its
// tree holds. All three must see the same number of items. Counters: speedup_vs_dcmtk (DCMTK's
// time over our default read's), the heap of each tree over the file's size, and our bytes per
// item when every item is kept (an item with its one element).
constexpr int kManyItems = 2000000;

// A CT-like slice (16 x 16) written once into a temporary folder, with `body` written between its
// UIDs and its patient name and `beforePixels` just before its pixel data: the many items or
// elements measured, in the order of their tags.
std::string SliceFileWith(const char* fileName, const std::function<void(std::string&)>& body,
                          const std::function<void(std::string&)>& beforePixels = {}) {
    char dir[] = "/tmp/vex-bench-items-XXXXXX";
    if (::mkdtemp(dir) == nullptr) std::abort();
    const std::string file = std::string(dir) + "/" + fileName;
    std::string b;
    auto u16 = [&b](uint16_t v) { b += char(v & 0xFF); b += char(v >> 8); };
    auto u32 = [&](uint32_t v) { u16(uint16_t(v & 0xFFFF)); u16(uint16_t(v >> 16)); };
    auto el = [&](uint16_t g, uint16_t e, const char* vr, const std::string& v) {
        u16(g); u16(e); b += vr;
        const std::string_view vrs(vr);
        if (vrs == "OB" || vrs == "OW" || vrs == "SQ") { u16(0); u32(uint32_t(v.size())); }
        else u16(uint16_t(v.size()));
        b += v;
    };
    b.assign(128, '\0');
    b += "DICM";
    std::string meta;
    std::swap(meta, b);
    el(0x0002, 0x0010, "UI", std::string("1.2.840.10008.1.2.1") + '\0');
    std::string group = std::move(b);
    b = std::move(meta);
    el(0x0002, 0x0000, "UL", std::string("\0\0\0\0", 4));
    b.replace(b.size() - 4, 4, std::string{char(group.size()), 0, 0, 0});
    b += group;
    el(0x0008, 0x0016, "UI", std::string("1.2.840.10008.5.1.4.1.1.2") + '\0');
    el(0x0008, 0x0018, "UI", std::string("1.2.826.0.1.3680043.2.9471.47.5") + '\0');
    body(b);
    el(0x0010, 0x0010, "PN", "MANY^ITEMS");
    el(0x0028, 0x0002, "US", std::string("\1\0", 2));
    el(0x0028, 0x0010, "US", std::string("\x10\0", 2));
    el(0x0028, 0x0011, "US", std::string("\x10\0", 2));
    el(0x0028, 0x0100, "US", std::string("\x10\0", 2));
    if (beforePixels) beforePixels(b);
    el(0x7FE0, 0x0010, "OW", std::string(16 * 16 * 2, '\x01'));
    FILE* f = std::fopen(file.c_str(), "wb");
    if (f == nullptr || std::fwrite(b.data(), 1, b.size(), f) != b.size() || std::fclose(f) != 0) std::abort();
    static std::vector<std::string> folders;
    if (folders.empty()) std::atexit([] { for (const auto& d : folders) std::filesystem::remove_all(d); });
    folders.push_back(dir);
    return file;
}

// Little-endian explicit VR element bytes (short-form VR).
void AppendShortElement(std::string& b, uint16_t g, uint16_t e, const char* vr, const std::string& v) {
    const char head[8] = {char(g & 0xFF), char(g >> 8), char(e & 0xFF), char(e >> 8), vr[0], vr[1],
                          char(v.size() & 0xFF), char(v.size() >> 8)};
    b.append(head, 8);
    b += v;
}

// A CT-like slice whose sequence (seqGroup,seqElement) holds `count` items of one element each
// (itemGroup,itemElement with the short-form VR and value given).
std::string ManySequenceItemsFile(const char* fileName, uint16_t seqGroup, uint16_t seqElement, uint16_t itemGroup,
                                  uint16_t itemElement, const char* itemVR, const std::string& itemValue, int count) {
    return SliceFileWith(fileName, [&](std::string& b) {
        if (seqGroup & 1) AppendShortElement(b, seqGroup, 0x0010, "LO", "VEX BENCH ");
        const char seqHead[12] = {char(seqGroup & 0xFF), char(seqGroup >> 8), char(seqElement & 0xFF), char(seqElement >> 8),
                                  'S', 'Q', 0, 0, '\xFF', '\xFF', '\xFF', '\xFF'};
        b.append(seqHead, 12);
        std::string item("\xFE\xFF\x00\xE0", 4);
        const uint32_t itemLength = uint32_t(8 + itemValue.size());
        for (int i = 0; i < 4; ++i) item += char((itemLength >> (8 * i)) & 0xFF);
        AppendShortElement(item, itemGroup, itemElement, itemVR, itemValue);
        b.reserve(b.size() + item.size() * static_cast<size_t>(count) + 4096);
        for (int i = 0; i < count; ++i) b += item;
        b.append("\xFE\xFF\xDD\xE0\0\0\0\0", 8);
    });
}

std::string ManyItemsFile() {
    static const std::string path =
        ManySequenceItemsFile("many-items.dcm", 0x0009, 0x1050, 0x0009, 0x1051, "LO", "0123456789", kManyItems);
    return path;
}

size_t HeapInUse() { return mallinfo2().uordblks + mallinfo2().hblkhd; }

// The best time of a reader over the runs, the heap its tree held after the last, and the items
// it saw in the sequence counted.
struct TItemFigures {
    double seconds = std::numeric_limits<double>::infinity();
    double heap = 0;
    int64_t items = -1;
};

// Runs `read` (which builds a tree and returns it) timed and measured into `fig`, then `count`
// over the tree it built, before the tree goes.
template <class Read, class Count>
void MeasureRead(TItemFigures& fig, Read read, Count count) {
    const size_t before = HeapInUse();
    const auto t0 = std::chrono::steady_clock::now();
    auto tree = read();
    fig.seconds = std::min(fig.seconds, std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
    fig.heap = static_cast<double>(HeapInUse() - before);
    fig.items = count(*tree);
}

// DCMTK's whole read of `file` and the items of its sequence (group, element).
void MeasureDcmtkRead(TItemFigures& fig, const std::string& file, uint16_t group, uint16_t element) {
    MeasureRead(
        fig,
        [&] {
            auto ff = std::make_unique<DcmFileFormat>();
            if (ff->loadFile(file.c_str(), EXS_Unknown, EGL_noChange, 0xFFFFFFFFu).bad()) std::abort();
            return ff;
        },
        [&](DcmFileFormat& ff) {
            DcmSequenceOfItems* seq = nullptr;
            if (ff.getDataset()->findAndGetSequence(DcmTagKey(group, element), seq).bad() || seq == nullptr) std::abort();
            return static_cast<int64_t>(seq->card());
        });
}

void BM_ManyPrivateItems(benchmark::State& state) {
    const std::string file = ManyItemsFile();
    const double fileBytes = static_cast<double>(std::filesystem::file_size(file));
    TItemFigures bounded, whole, dcmtk;
    auto ours = [&](TItemFigures& fig, bool keepAll) {
        MeasureRead(
            fig,
            [&] {
                auto tree = std::make_unique<vex::TdcmHdrObj>();
                if (keepAll) tree->NodeLimit = -1;
                tree->LoadPixelData = true;
                tree->SetFilename(file);
                return tree;
            },
            [](const vex::TdcmHdrObj& tree) {
                const vex::TdcmHdrObj* seq = tree.FindSequence(0x0009, 0x1050);
                if (seq == nullptr || !tree.ReadError.empty() || tree.GetElementValue(0x0010, 0x0010) != "MANY^ITEMS")
                    std::abort();
                return static_cast<int64_t>(seq->ItemCount()) + seq->ItemsPassedOver;
            });
    };
    for (auto _ : state) {
        ours(bounded, false);
        ours(whole, true);
        MeasureDcmtkRead(dcmtk, file, 0x0009, 0x1050);
    }
    if (bounded.items != kManyItems || whole.items != kManyItems || dcmtk.items != kManyItems) {
        state.SkipWithError("the readers see different item counts");
        return;
    }
    state.counters["speedup_vs_dcmtk"] = dcmtk.seconds / bounded.seconds;
    state.counters["keep_all_speedup_vs_dcmtk"] = dcmtk.seconds / whole.seconds;
    state.counters["ours_ms"] = bounded.seconds * 1e3;
    state.counters["ours_keep_all_ms"] = whole.seconds * 1e3;
    state.counters["dcmtk_ms"] = dcmtk.seconds * 1e3;
    state.counters["ours_heap_over_file"] = bounded.heap / fileBytes;
    state.counters["ours_keep_all_heap_over_file"] = whole.heap / fileBytes;
    state.counters["dcmtk_heap_over_file"] = dcmtk.heap / fileBytes;
    state.counters["keep_all_bytes_per_item"] = whole.heap / kManyItems;
    state.counters["dcmtk_bytes_per_item"] = dcmtk.heap / kManyItems;
}
BENCHMARK(BM_ManyPrivateItems)->Unit(benchmark::kMillisecond)->Iterations(2);

// A slice whose public Referenced Image Sequence holds 200,000 items of one Referenced Frame
// Number each (22 bytes an item in the file), as a long list of references or per-frame groups
// may be: every item is kept (the tree's node limit lifted), for the cost of a kept item. Our read and DCMTK's DcmFileFormat::loadFile are timed, and the heap
// each tree holds is taken; both must see every item. Counters: speedup_vs_dcmtk (DCMTK's time
// over ours), each reader's bytes per item and heap over the file's size.
constexpr int kPublicItems = 200000;

void BM_ManyPublicItems(benchmark::State& state) {
    static const std::string file =
        ManySequenceItemsFile("public-items.dcm", 0x0008, 0x1140, 0x0008, 0x1160, "IS", "123456", kPublicItems);
    const double fileBytes = static_cast<double>(std::filesystem::file_size(file));
    TItemFigures ours, dcmtk;
    auto readOurs = [&](TItemFigures& fig) {
        MeasureRead(
            fig,
            [&] {
                auto tree = std::make_unique<vex::TdcmHdrObj>();
                tree->NodeLimit = -1;
                tree->LoadPixelData = true;
                tree->SetFilename(file);
                return tree;
            },
            [](const vex::TdcmHdrObj& tree) {
                const vex::TdcmHdrObj* seq = tree.FindSequence(0x0008, 0x1140);
                if (seq == nullptr || !tree.ReadError.empty() || seq->ItemsPassedOver != 0 || seq->ItemCount() < 1 ||
                    seq->GetItem(seq->ItemCount())->GetElementValue(0x0008, 0x1160) != "123456")
                    std::abort();
                return static_cast<int64_t>(seq->ItemCount());
            });
    };
    for (auto _ : state) {
        readOurs(ours);
        MeasureDcmtkRead(dcmtk, file, 0x0008, 0x1140);
    }
    if (ours.items != kPublicItems || dcmtk.items != kPublicItems) {
        state.SkipWithError("the readers see different item counts");
        return;
    }
    state.counters["speedup_vs_dcmtk"] = dcmtk.seconds / ours.seconds;
    state.counters["ours_ms"] = ours.seconds * 1e3;
    state.counters["dcmtk_ms"] = dcmtk.seconds * 1e3;
    state.counters["ours_bytes_per_item"] = ours.heap / kPublicItems;
    state.counters["dcmtk_bytes_per_item"] = dcmtk.heap / kPublicItems;
    state.counters["file_bytes_per_item"] = fileBytes / kPublicItems;
    state.counters["ours_heap_over_file"] = ours.heap / fileBytes;
    state.counters["dcmtk_heap_over_file"] = dcmtk.heap / fileBytes;
}
BENCHMARK(BM_ManyPublicItems)->Unit(benchmark::kMillisecond)->Iterations(3);

// Two million items of one Referenced SOP Instance UID of 16 bytes each in the slice's public
// Referenced Image Sequence (32 bytes an item, 64 MB), and two million private elements of 2 bytes
// in its root (groups 7F01 to 7F3D, 10 bytes an element, 20 MB), as an archive may hand over. For
// each: our read as the viewer does it (past the tree's node limit passed over), our read keeping
// everything (as the reader did before it passed over anything but private sequences' items), and
// DCMTK's DcmFileFormat::loadFile; the time of the read and the heap its tree holds. All three see
// the same number of items (elements). Counters as BM_ManyPrivateItems'.
constexpr int kManyPublicItems = 2000000;
constexpr int kManyPrivateElements = 2000000;

std::string ManyPublicItemsFile() {
    static const std::string path = ManySequenceItemsFile("many-public-items.dcm", 0x0008, 0x1140, 0x0008, 0x1155, "UI",
                                                          "1.2.826.0.1.3680", kManyPublicItems);
    return path;
}

// The (group, element) of private element i of the file below.
uint16_t PrivateGroup(int i) { return static_cast<uint16_t>(0x7F01 + 2 * (i / 0xF000)); }
uint16_t PrivateElement(int i) { return static_cast<uint16_t>(0x1000 + i % 0xF000); }

std::string ManyPrivateElementsFile() {
    static const std::string path = SliceFileWith(
        "many-private-elements.dcm", [](std::string&) {},
        [](std::string& b) {
            b.reserve(b.size() + 10 * static_cast<size_t>(kManyPrivateElements) + 4096);
            for (int i = 0; i < kManyPrivateElements; ++i) AppendShortElement(b, PrivateGroup(i), PrivateElement(i), "LO", "AB");
        });
    return path;
}

// Ours (bounded, then keeping all) and DCMTK's reads of `file`, their figures as counters.
// `ourCount` and `dcmtkCount` give what each saw.
template <class OurCount, class DcmtkCount>
void ThreeReads(benchmark::State& state, const std::string& file, int64_t expected, OurCount ourCount,
                DcmtkCount dcmtkCount) {
    const double fileBytes = static_cast<double>(std::filesystem::file_size(file));
    TItemFigures bounded, whole, dcmtk;
    auto ours = [&](TItemFigures& fig, bool keepAll) {
        MeasureRead(
            fig,
            [&] {
                auto tree = std::make_unique<vex::TdcmHdrObj>();
                if (keepAll) tree->NodeLimit = -1;
                tree->LoadPixelData = true;
                tree->SetFilename(file);
                return tree;
            },
            [&](const vex::TdcmHdrObj& tree) {
                if (!tree.ReadError.empty() || tree.GetElementValue(0x0010, 0x0010) != "MANY^ITEMS" ||
                    tree.FindTag(0x7FE0, 0x0010) == nullptr || tree.FindTag(0x7FE0, 0x0010)->Value.size() != 512)
                    std::abort();
                return ourCount(tree);
            });
    };
    for (auto _ : state) {
        ours(bounded, false);
        ours(whole, true);
        MeasureRead(
            dcmtk,
            [&] {
                auto ff = std::make_unique<DcmFileFormat>();
                if (ff->loadFile(file.c_str(), EXS_Unknown, EGL_noChange, 0xFFFFFFFFu).bad()) std::abort();
                return ff;
            },
            dcmtkCount);
    }
    if (bounded.items != expected || whole.items != expected || dcmtk.items != expected) {
        state.SkipWithError("the readers see different counts");
        return;
    }
    state.counters["speedup_vs_dcmtk"] = dcmtk.seconds / bounded.seconds;
    state.counters["keep_all_speedup_vs_dcmtk"] = dcmtk.seconds / whole.seconds;
    state.counters["ours_ms"] = bounded.seconds * 1e3;
    state.counters["ours_keep_all_ms"] = whole.seconds * 1e3;
    state.counters["dcmtk_ms"] = dcmtk.seconds * 1e3;
    state.counters["ours_heap_over_file"] = bounded.heap / fileBytes;
    state.counters["ours_keep_all_heap_over_file"] = whole.heap / fileBytes;
    state.counters["dcmtk_heap_over_file"] = dcmtk.heap / fileBytes;
    state.counters["ours_heap_mb"] = bounded.heap / 1048576.0;
    state.counters["ours_keep_all_heap_mb"] = whole.heap / 1048576.0;
    state.counters["dcmtk_heap_mb"] = dcmtk.heap / 1048576.0;
}

void BM_ManyPublicItemsDefault(benchmark::State& state) {
    ThreeReads(
        state, ManyPublicItemsFile(), kManyPublicItems,
        [](const vex::TdcmHdrObj& tree) {
            const vex::TdcmHdrObj* seq = tree.FindSequence(0x0008, 0x1140);
            if (seq == nullptr || seq->ItemCount() < 1 || seq->GetItem(1)->GetElementValue(0x0008, 0x1155) != "1.2.826.0.1.3680")
                std::abort();
            return static_cast<int64_t>(seq->ItemCount()) + seq->ItemsPassedOver;
        },
        [](DcmFileFormat& ff) {
            DcmSequenceOfItems* seq = nullptr;
            if (ff.getDataset()->findAndGetSequence(DCM_ReferencedImageSequence, seq).bad() || seq == nullptr) std::abort();
            return static_cast<int64_t>(seq->card());
        });
}
BENCHMARK(BM_ManyPublicItemsDefault)->Unit(benchmark::kMillisecond)->Iterations(2);

void BM_ManyPrivateElements(benchmark::State& state) {
    ThreeReads(
        state, ManyPrivateElementsFile(), kManyPrivateElements,
        [](const vex::TdcmHdrObj& tree) {
            int64_t kept = 0;
            for (const vex::TdcmGroup& g : tree.GroupList())
                if (g.Key >= 0x7F01 && g.Key < 0x7FE0) kept += static_cast<int64_t>(g.Elements.size());
            if (tree.GetElementValue(PrivateGroup(0), PrivateElement(0)) != "AB") std::abort();
            return kept + tree.ElementsPassedOver;
        },
        [](DcmFileFormat& ff) {
            DcmDataset* ds = ff.getDataset();
            int64_t n = 0;
            for (DcmObject* obj = ds->nextInContainer(nullptr); obj != nullptr; obj = ds->nextInContainer(obj)) {
                const Uint16 group = obj->getTag().getGroup();
                n += group >= 0x7F01 && group < 0x7FE0;
            }
            return n;
        });
}
BENCHMARK(BM_ManyPrivateElements)->Unit(benchmark::kMillisecond)->Iterations(2);

}  // namespace

BENCHMARK_MAIN();
