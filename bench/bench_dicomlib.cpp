// Expanding a 512x512 16-bit JPEG-lossless image, and a JPEG-lossless RGB image of 60 frames of
// 256x256, to uncompressed explicit VR little endian and saving it: through the outside library
// "dicom.dll" (load, convert, save, release; the frames one by one, so that a stop can come between
// them) and through DCMTK called directly (the whole dataset in one call), in one run. The
// library's benchmarks report their time over the direct path's as the counter "ratio_vs_dcmtk"
// (the layer should cost nothing visible: about 1).

#include <benchmark/benchmark.h>

#include <chrono>
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <unistd.h>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include <dcmtk/config/osconfig.h>
#include <dcmtk/dcmdata/dcdeftag.h>
#include <dcmtk/dcmdata/dcfilefo.h>
#include <dcmtk/dcmdata/dcuid.h>
#include <dcmtk/dcmjpeg/djdecode.h>
#include <dcmtk/dcmjpeg/djencode.h>
#include <dcmtk/dcmjpeg/djrplol.h>

#include "ViewerPlugin/dicom/DicomHolder.h"

namespace {

// Paths for one test case: a per-process directory under the system temp directory, the compressed
// input, and a separate output for each path so the two conversions never write the same file.
struct Files {
    std::string dir;
    std::string compressed;
    std::string outLibrary;
    std::string outDirect;
};

// A CT-like 12-bit picture in 16-bit words (smooth body, edges, noise), compressed with DCMTK's
// JPEG lossless encoder (process 14, first-order prediction).
const Files& TestFiles() {
    // The static initialiser builds the files once, on the first call, so encoding cost falls
    // outside any timed loop; later calls return the same paths.
    static const Files files = [] {
        Files f;
        // The process id in the directory name keeps concurrent runs apart.
        f.dir = (std::filesystem::temp_directory_path() / ("vex_bench_dicomlib_" + std::to_string(::getpid()))).string();
        std::filesystem::create_directories(f.dir);
        f.compressed = f.dir + "/lossless.dcm";
        f.outLibrary = f.dir + "/through_library.dcm";
        f.outDirect = f.dir + "/direct.dcm";

        const int n = 512;
        std::vector<Uint16> pixels(n * n);
        std::mt19937 random(1234);
        std::normal_distribution<double> noise(0.0, 12.0);
        for (int y = 0; y < n; ++y) {
            for (int x = 0; x < n; ++x) {
                // Ellipse centred at (256, 256) with half-axes of 200 and 160 pixels.
                const double dx = (x - 256) / 200.0, dy = (y - 256) / 160.0;
                // Inside the ellipse the value is 1000 modulated by up to ±200 from a sine-cosine
                // pattern; outside it is 24.
                double v = (dx * dx + dy * dy < 1.0) ? 1000.0 + 200.0 * std::sin(x / 17.0) * std::cos(y / 23.0) : 24.0;
                // A 40 x 60 block around (300, 200) is set to 3000, giving sharp edges.
                if (std::abs(x - 300) < 20 && std::abs(y - 200) < 30) v = 3000.0;
                // Normal noise with standard deviation 12 from a fixed seed, so the picture is the
                // same on every run.
                v += noise(random);
                // Clamping to 0..4095 keeps values within the 12 stored bits declared below.
                pixels[y * n + x] = static_cast<Uint16>(std::clamp(v, 0.0, 4095.0));
            }
        }
        DcmFileFormat file;
        DcmDataset* ds = file.getDataset();
        char uid[100];
        ds->putAndInsertString(DCM_SOPClassUID, UID_CTImageStorage);
        ds->putAndInsertString(DCM_SOPInstanceUID, dcmGenerateUniqueIdentifier(uid, SITE_INSTANCE_UID_ROOT));
        ds->putAndInsertString(DCM_StudyInstanceUID, dcmGenerateUniqueIdentifier(uid, SITE_STUDY_UID_ROOT));
        ds->putAndInsertString(DCM_SeriesInstanceUID, dcmGenerateUniqueIdentifier(uid, SITE_SERIES_UID_ROOT));
        ds->putAndInsertString(DCM_Modality, "CT");
        ds->putAndInsertString(DCM_PatientName, "Bench^Lossless");
        ds->putAndInsertUint16(DCM_SamplesPerPixel, 1);
        ds->putAndInsertString(DCM_PhotometricInterpretation, "MONOCHROME2");
        ds->putAndInsertUint16(DCM_Rows, n);
        ds->putAndInsertUint16(DCM_Columns, n);
        ds->putAndInsertUint16(DCM_BitsAllocated, 16);
        ds->putAndInsertUint16(DCM_BitsStored, 12);
        ds->putAndInsertUint16(DCM_HighBit, 11);
        ds->putAndInsertUint16(DCM_PixelRepresentation, 0);
        ds->putAndInsertUint16Array(DCM_PixelData, pixels.data(), pixels.size());
        // Encoders must be registered for chooseRepresentation to reach JPEG, and they are
        // unregistered right after saving.
        DJEncoderRegistration::registerCodecs();
        // Predictor 1 and point transform 0, matching the first-order selection value of
        // EXS_JPEGProcess14SV1.
        DJ_RPLossless params(1, 0);
        if (ds->chooseRepresentation(EXS_JPEGProcess14SV1, &params).bad() ||
            file.saveFile(f.compressed.c_str(), EXS_JPEGProcess14SV1).bad()) {
            std::fprintf(stderr, "cannot write the JPEG-lossless test image\n");
            // The benchmarks cannot run without this input, so the process stops.
            std::exit(1);
        }
        DJEncoderRegistration::cleanup();
        return f;
    }();
    return files;
}

// 60 frames of 256x256 RGB (smooth colour fields moving from frame to frame, noise), compressed
// with DCMTK's JPEG lossless encoder: the kind of colour object a conversion meets by hundreds of
// frames.
const Files& ColourFiles() {
    static const Files files = [] {
        Files f;
        f.dir = (std::filesystem::temp_directory_path() / ("vex_bench_dicomlib_colour_" + std::to_string(::getpid()))).string();
        std::filesystem::create_directories(f.dir);
        f.compressed = f.dir + "/colour.dcm";
        f.outLibrary = f.dir + "/through_library.dcm";
        f.outDirect = f.dir + "/direct.dcm";
        const int n = 256, frames = 60;
        // 256 * 256 * 3 * 60 = 11,796,480 bytes, frame after frame.
        std::vector<Uint8> pixels(size_t{n} * n * 3 * frames);
        std::mt19937 random(4321);
        std::uniform_int_distribution<int> noise(-3, 3);
        for (int k = 0; k < frames; ++k)
            for (int y = 0; y < n; ++y)
                for (int x = 0; x < n; ++x)
                    for (int c = 0; c < 3; ++c) {
                        // Each channel has its own horizontal period of 19 + 7c pixels, and the
                        // pattern shifts 3 pixels in x and -2 in y per frame k.
                        const double v = 128.0 + 100.0 * std::sin((x + 3 * k) / (19.0 + 7 * c)) * std::cos((y - 2 * k) / 29.0);
                        // Samples are interleaved per pixel as R, G, B, matching
                        // PlanarConfiguration 0 below.
                        pixels[((size_t(k) * n + y) * n + x) * 3 + c] = static_cast<Uint8>(std::clamp(v + noise(random), 0.0, 255.0));
                    }
        DcmFileFormat file;
        DcmDataset* ds = file.getDataset();
        char uid[100];
        ds->putAndInsertString(DCM_SOPClassUID, UID_UltrasoundMultiframeImageStorage);
        ds->putAndInsertString(DCM_SOPInstanceUID, dcmGenerateUniqueIdentifier(uid, SITE_INSTANCE_UID_ROOT));
        ds->putAndInsertString(DCM_StudyInstanceUID, dcmGenerateUniqueIdentifier(uid, SITE_STUDY_UID_ROOT));
        ds->putAndInsertString(DCM_SeriesInstanceUID, dcmGenerateUniqueIdentifier(uid, SITE_SERIES_UID_ROOT));
        ds->putAndInsertString(DCM_Modality, "US");
        ds->putAndInsertString(DCM_PatientName, "Bench^Colour");
        ds->putAndInsertUint16(DCM_SamplesPerPixel, 3);
        ds->putAndInsertString(DCM_PhotometricInterpretation, "RGB");
        ds->putAndInsertUint16(DCM_PlanarConfiguration, 0);
        // NumberOfFrames is stored as text, so the count is converted to a string.
        ds->putAndInsertString(DCM_NumberOfFrames, std::to_string(frames).c_str());
        ds->putAndInsertUint16(DCM_Rows, n);
        ds->putAndInsertUint16(DCM_Columns, n);
        ds->putAndInsertUint16(DCM_BitsAllocated, 8);
        ds->putAndInsertUint16(DCM_BitsStored, 8);
        ds->putAndInsertUint16(DCM_HighBit, 7);
        ds->putAndInsertUint16(DCM_PixelRepresentation, 0);
        ds->putAndInsertUint8Array(DCM_PixelData, pixels.data(), pixels.size());
        DJEncoderRegistration::registerCodecs();
        DJ_RPLossless params(1, 0);
        if (ds->chooseRepresentation(EXS_JPEGProcess14SV1, &params).bad() ||
            file.saveFile(f.compressed.c_str(), EXS_JPEGProcess14SV1).bad()) {
            std::fprintf(stderr, "cannot write the colour JPEG-lossless test image\n");
            std::exit(1);
        }
        DJEncoderRegistration::cleanup();
        return f;
    }();
    return files;
}

vex::TDICOM& Holder() {
    // The library is looked for in the directory of VEX_DICOM_LIBRARY, with a trailing slash
    // added.
    const std::string dir = std::filesystem::path(VEX_DICOM_LIBRARY).parent_path().string() + "/";
    return vex::TDICOM::GetInstance(dir, "dicom.dll");
}

bool ThroughLibrary(const Files& f) {
    // A null dataset counts as a failed conversion.
    vex::dicomlib::TDicomDataset* ds = Holder().CreateDataset();
    if (ds == nullptr) return false;
    // The chain stops at the first step that fails. Release runs in every case once a dataset
    // exists.
    const bool ok = ds->LoadFile(f.compressed.c_str()) && ds->ConvertTransferSyntax(2, 100, 0, 1) &&
                    ds->SaveFile(f.outLibrary.c_str(), 2, 1, 3, 0, 0, 0);
    ds->Release();
    return ok;
}

bool Direct(const Files& f) {
    DcmFileFormat file;
    // loadAllDataIntoMemory reads the whole dataset, pixel data included, before the
    // representation change.
    if (file.loadFile(f.compressed.c_str()).bad() || file.loadAllDataIntoMemory().bad()) return false;
    DcmDataset* ds = file.getDataset();
    // Decoding needs the JPEG decoders, which every caller registers first. The nullptr asks for
    // default representation parameters.
    if (ds->chooseRepresentation(EXS_LittleEndianExplicit, nullptr).bad()) return false;
    // EET_ExplicitLength writes sequences and items with explicit lengths.
    return file.saveFile(f.outDirect.c_str(), EXS_LittleEndianExplicit, EET_ExplicitLength).good();
}

void BM_DcmtkDirect(benchmark::State& state) {
    // Called before the loop so the test file is built outside the timing.
    const Files& f = TestFiles();
    DJDecoderRegistration::registerCodecs();
    for (auto _ : state) {
        if (!Direct(f)) state.SkipWithError("DCMTK conversion failed");
    }
}
BENCHMARK(BM_DcmtkDirect)->Unit(benchmark::kMillisecond);

void BM_ColourFramesDcmtkDirect(benchmark::State& state) {
    const Files& f = ColourFiles();
    DJDecoderRegistration::registerCodecs();
    for (auto _ : state) {
        if (!Direct(f)) state.SkipWithError("DCMTK conversion failed");
    }
}
BENCHMARK(BM_ColourFramesDcmtkDirect)->Unit(benchmark::kMillisecond);

void ThroughLibraryAgainstDirect(benchmark::State& state, const Files& f) {
    // Only an untimed conversion precedes the loop. If it fails, the case is marked skipped and
    // returns without entering the timed loop.
    DJDecoderRegistration::registerCodecs();  // for the reference timing below
    if (!ThroughLibrary(f)) {
        state.SkipWithError("conversion through dicom.dll failed");
        return;
    }
    for (auto _ : state) {
        if (!ThroughLibrary(f)) state.SkipWithError("conversion through dicom.dll failed");
    }
    // The reference in the same process, interleaved so that both see the same machine state.
    using Clock = std::chrono::steady_clock;
    Clock::duration library{}, direct{};
    // Twenty pairs are run, each library conversion followed at once by a direct one, with the two
    // times summed separately. Results are not checked here.
    for (int i = 0; i < 20; ++i) {
        auto t0 = Clock::now();
        ThroughLibrary(f);
        auto t1 = Clock::now();
        Direct(f);
        auto t2 = Clock::now();
        library += t1 - t0;
        direct += t2 - t1;
    }
    // Ratio of the summed times: 1.05 s through the library against 1.00 s direct gives 1.05.
    state.counters["ratio_vs_dcmtk"] =
        std::chrono::duration<double>(library).count() / std::chrono::duration<double>(direct).count();
}

void BM_ThroughLibrary(benchmark::State& state) { ThroughLibraryAgainstDirect(state, TestFiles()); }
BENCHMARK(BM_ThroughLibrary)->Unit(benchmark::kMillisecond);

void BM_ColourFramesThroughLibrary(benchmark::State& state) { ThroughLibraryAgainstDirect(state, ColourFiles()); }
BENCHMARK(BM_ColourFramesThroughLibrary)->Unit(benchmark::kMillisecond);

}  // namespace

// An explicit main instead of BENCHMARK_MAIN, so the temporary directories can be removed after
// all benchmarks have run.
int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    std::filesystem::remove_all(TestFiles().dir);
    std::filesystem::remove_all(ColourFiles().dir);
    return 0;
}
