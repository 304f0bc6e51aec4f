#pragma once
// A pane driven as a user drives it: generated images, a report and a PDF loaded, frames stepped
// and scrolled, quarter and other turns, mirrors, zoom, window, frame grids, filters, the overlay
// and cine switches, distances drawn at known image points, the shown image saved. The driver
// keeps its own account of what the user did (object, frame, turn, mirrors, zoom, window, grid,
// filters, distances) and after every step checks the pane against what that account and the
// object's own values say, computed apart from the pane (tests/view/pane/PaneReference.h):
//   - the picture: the frame or frame grid, mirrored, turned, filtered, zoomed and windowed,
//     value for value where the turn is a quarter turn, within 2 grey levels of the image's plane
//     for other turns;
//   - the corner text with the overlay on: every label, the window and zoom lines, the
//     orientation markers; with the overlay off none; in a frame grid each tile's frame number
//     over that tile; the cine text;
//   - the distances: stored at the image points they were drawn at, under the frame they were
//     drawn on, their lengths in mm from those points and the pixel spacing, drawn as lines
//     between the points' places on the picture with the length beside them;
//   - a saved file read back: its pixels, size, window, spacing, orientation and a UID of its own;
//   - a report or PDF shows nothing of the image before it; a frame that cannot be read leaves no
//     pixels and shows the read error; a good file logs no error.
// The driver reads the pane's output (picture, labels, drawing, measurement list, saved files),
// never the fields that hold the state it checks. One driver serves the test (sequences from fixed
// seeds) and the fuzz target (sequences from the fuzzer's bytes).

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <numbers>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "ViewerPlugin/core/Logger.h"
#include "ViewerPlugin/dicom/DatasetTree.h"
#include "ViewerPlugin/view/pane/TdView.h"
#include "ViewerPlugin/view/tools/MsmtList.h"
#include "ViewerPlugin/view/tools/ToolIds.h"
#include "tests/view/pane/GeneratedImages.h"
#include "tests/view/pane/PaneReference.h"

namespace vex::test {

class TPaneDriver {
public:
    // Operations, in the order the byte of a step picks them.
    enum TOp : uint8_t {
        opLoad, opFrameStep, opFrameScroll, opQuarterTurn, opTurn, opFlipRight, opFlipDown, opZoom, opWindow,
        opGrid, opFilter, opOverlay, opDistance, opOverlayColour, opRecommendedWindow, opCine, opSave, opCount
    };
    static constexpr size_t kMaxSteps = 48;
    static constexpr int32_t kPaneSize = 600;

    // `paths`: the generated objects in table order, all in one folder (the pane's day cache,
    // where it writes a PDF's document and the driver its saved files). `fail` hears every
    // broken invariant. `seriesWindow`: the pane carries the window of an image to the next one
    // of its series (a pane on its own); the view manager's panes do not.
    // `library`: the outside DICOM library is loaded (it converts compressed files).
    TPaneDriver(std::vector<std::string> paths, std::function<void(const std::string&)> fail, bool seriesWindow = true,
                bool library = true)
        : paths_(std::move(paths)), fail_(std::move(fail)), keepSeries_(seriesWindow), library_(library) {
        folder_ = std::filesystem::path(paths_.front()).parent_path().string() + "/";
        Pane.FKeepSeriesWindow = seriesWindow;
        Pane.SetDayCacheFolder(folder_);
        Pane.SetPaneBounds(0, 0, kPaneSize, kPaneSize);
        Pane.FDCMbestFitZoom = false;
        Pane.FDCMzoomPct = 100;
        Pane.MsmtList = &Msmts;
        TLogger& log = TLogger::GetInstance();
        savedTargets_ = log.Targets.load();
        log.Targets = savedTargets_ | TLogger::kTargetEvent;
        log.SetOnLog([this](uint8_t level, std::string_view line) {
            if (level == TLogger::lvError) errors_.emplace_back(line);
        });
    }
    ~TPaneDriver() {
        TLogger& log = TLogger::GetInstance();
        log.SetOnLog({});
        log.Targets = savedTargets_;
    }
    TPaneDriver(const TPaneDriver&) = delete;
    TPaneDriver& operator=(const TPaneDriver&) = delete;

    TdView Pane;
    std::vector<std::string> Msmts;

    // Two bytes a step: the operation, its argument. Stops at the first broken invariant.
    void Run(std::span<const uint8_t> bytes) {
        for (size_t i = 0; i + 1 < bytes.size() && i / 2 < kMaxSteps && !failed_; i += 2) Step(bytes[i], bytes[i + 1]);
    }

    void Step(uint8_t opByte, uint8_t arg) {
        errors_.clear();
        newMark_ = SIZE_MAX;
        const TOp op = image_ < 0 ? opLoad : static_cast<TOp>(opByte % opCount);
        // The steps before, for a failure's message with VEX_DRIVER_HISTORY set.
        if (!step_.empty()) history_ += step_ + " | ";
        step_ = std::to_string(++steps_) + ": ";
        switch (op) {
            case opLoad: Load(arg % static_cast<int>(paths_.size())); break;
            case opFrameStep: {
                // A pane showing the read error has no frames to step through.
                if (!ShowsImage() || readError_) return;
                const int32_t f = frame_ + ((arg & 1) ? 1 : -1);
                if (f < 1 || f > G().Frames) return;
                step_ += "frame " + std::to_string(f);
                Pane.SetDCMslice(f);
                // A grid is composed again from the frame.
                Displayed(grid_.Active(), f);
                marksComplete_ = grid_.Active();
                break;
            }
            case opFrameScroll: {
                if (!ShowsImage() || readError_) return;
                const bool down = arg & 1;
                step_ += down ? "scroll down" : "scroll up";
                Pane.SetTool(kFrameScroll);
                const int32_t y = down ? 30 : 10;
                Pane.ImageMouseDown(Pane.Image, TMouseButton::mbLeft, ssLeft, 10, 20);
                Pane.ImageMouseMove(Pane.Image, ssLeft, 10, y);
                Pane.ImageMouseUp(Pane.Image, TMouseButton::mbLeft, 0, 10, y);
                Pane.SetTool(0);
                // One frame on, the last one followed by the first.
                const int32_t last = std::max(1, G().Frames);
                const int32_t f = down ? (frame_ < last ? frame_ + 1 : 1) : (frame_ > 1 ? frame_ - 1 : last);
                // Scrolling a grid of several columns forgets the image's distances.
                if (grid_.Cols > 1) EraseMarksOf(image_);
                // A scroll that stays on the one frame of an image keeps its picture, filters and all
                // (unless the window changes); a grid is composed again.
                Displayed(grid_.Active(), f);
                break;
            }
            case opQuarterTurn:
            case opTurn: {
                static constexpr double kQuarter[] = {0, 90, 180, 270}, kOther[] = {30, 45, 135, 300};
                const double a = op == opQuarterTurn ? kQuarter[arg % 4] : kOther[arg % 4];
                step_ += "turn " + std::to_string(static_cast<int>(a));
                Pane.SetDCMimageRotationAngle(a);
                view_.Angle = a;
                Displayed(true, frame_);
                marksComplete_ = true;
                break;
            }
            case opFlipRight:
                step_ += "mirror left-right";
                view_.FlipRight = !view_.FlipRight;
                Pane.SetDCMflipImageRight(view_.FlipRight);
                Displayed(true, frame_);
                marksComplete_ = true;
                break;
            case opFlipDown:
                step_ += "mirror top-bottom";
                view_.FlipDown = !view_.FlipDown;
                Pane.SetDCMflipImageDown(view_.FlipDown);
                Displayed(true, frame_);
                marksComplete_ = true;
                break;
            case opZoom: {
                static constexpr int32_t kZoom[] = {100, 50, 150, 200};
                zoom_ = kZoom[arg % 4];
                step_ += "zoom " + std::to_string(zoom_);
                Pane.SetDCMzoomPct(zoom_);
                marksComplete_ = true;
                break;
            }
            case opWindow: {
                // Colour images have no window of their own to change; an image without a window
                // of its file keeps the window of its values.
                if (!ShowsImage() || G().Colour || !G().Window) return;
                static constexpr int32_t kShift[] = {-100, 0, 150}, kWidth[] = {200, 700, 2000};
                double lo = 0, hi = 0;
                G().ValueRange(lo, hi);
                const int32_t c = static_cast<int32_t>(std::lround((lo + hi) / 2)) + kShift[arg % 3];
                const int32_t w = kWidth[(arg / 3) % 3];
                step_ += "window " + std::to_string(w) + "/" + std::to_string(c);
                Pane.SetWindow(w, c);
                marksComplete_ = true;
                winWidth_ = w;
                winCenter_ = c;
                break;
            }
            case opGrid: {
                static constexpr int32_t kRows[] = {1, 2, 3, 2}, kCols[] = {1, 2, 3, 3};
                const int k = arg % 4;
                step_ += k == 0 ? std::string("grid off") : "grid " + std::to_string(kRows[k]) + "x" + std::to_string(kCols[k]);
                Pane.DCMSetMosaic(kRows[k], kCols[k]);
                marksComplete_ = true;
                grid_ = {kRows[k], kCols[k]};
                Displayed(true, frame_);
                break;
            }
            case opFilter: {
                const int k = arg % 4;
                if (k == 0) {
                    step_ += "slight soften with reload";
                    Pane.DCMSlightlySoftenImage(1, true);
                    Displayed(true, frame_);
                    filters_.assign(1, ref::kSlightlySoften);
                } else {
                    const ref::TKernel& kernel = k == 1 ? ref::kSharpen : k == 2 ? ref::kBlur : ref::kEdgeEnhance;
                    step_ += kernel.Name;
                    if (k == 1) Pane.DCMSharpenImage(1, false);
                    else if (k == 2) Pane.DCMBlurImage(1, false);
                    else Pane.DCMEdgeEnhance(1, false);
                    filters_.push_back(kernel);
                }
                marksComplete_ = false;
                break;
            }
            case opOverlay:
                overlay_ = !overlay_;
                step_ += overlay_ ? "overlay on" : "overlay off";
                Pane.SetDCMoverlayOn(overlay_);
                break;
            case opDistance: {
                // (A list's files are objects of their own: their distances are not followed here.)
                if (!ShowsImage() || readError_ || G().ListFiles) return;
                const std::vector<int32_t> tiles = TileFrames();
                if (std::any_of(tiles.begin(), tiles.end(), [&](int32_t f) { return G().FrameMissing(f); })) return;
                // On a grid, over one of its tiles.
                const int tile = (arg / 4) % static_cast<int>(tiles.size());
                // With the top bit, over a picture turned by another angle, the line begins on the
                // background in the picture's top left corner, beside the image.
                const bool beside = (arg & 0x80) && !view_.Quarter() && !GridShown();
                step_ += "distance " + std::to_string(arg % 4) + (GridShown() ? " on tile " + std::to_string(tile + 1) : "") +
                         (beside ? " from beside the image" : "");
                Distance(arg % 4, tile, tiles[static_cast<size_t>(tile)], beside);
                break;
            }
            case opOverlayColour:
                overlayColour_ = arg & 1;
                step_ += "overlay colour " + std::to_string(overlayColour_);
                Pane.SetDCMoverlayColor(overlayColour_);
                Displayed(true, frame_);
                marksComplete_ = false;
                break;
            case opRecommendedWindow:
                step_ += "recommended window switched";
                recommended_ = !recommended_;
                Pane.SetDCMuseRecommendedContrast(recommended_);
                Displayed(false, frame_);
                // The frame may be drawn again, without the measurement pass.
                marksComplete_ = false;
                break;
            case opCine:
                cine_ = !cine_;
                step_ += cine_ ? "cine text on" : "cine text off";
                Pane.SetCineOverlay(cine_);
                marksComplete_ = true;
                // The shown file is loaded again at its frame: a frame that is not there is the read
                // error.
                if (ShowsImage() && G().FrameMissing(frame_)) readError_ = true;
                else if (ShowsImage() && !readError_) Displayed(true, frame_);
                break;
            case opSave:
                step_ += "save";
                Save();
                break;
            default: return;
        }
        Check();
    }

    bool Failed() const { return failed_; }

private:
    const TGenImage& G() const { return GeneratedImages()[static_cast<size_t>(image_)]; }
    bool ShowsImage() const { return image_ >= 0 && G().IsImage(); }
    // A grid of frames is drawn: a grey image of several frames with a grid set.
    bool GridShown() const { return ShowsImage() && grid_.Active() && !G().Colour && G().Frames >= 2; }
    std::string Uid(const TGenImage& g) const { return g.HasUid ? g.Uid() : std::string(kNoImageUid); }

    void Fail(const std::string& what) {
        if (failed_) return;
        failed_ = true;
        const std::string name = image_ >= 0 ? G().Name : "-";
        fail_("step " + step_ + " (" + name + ", frame " + std::to_string(frame_) + ", angle " +
              std::to_string(static_cast<int>(view_.Angle)) + (view_.FlipRight ? ", mirrored" : "") +
              (view_.FlipDown ? ", upside down" : "") + ", zoom " + std::to_string(zoom_) +
              (grid_.Active() ? ", grid " + std::to_string(grid_.Rows) + "x" + std::to_string(grid_.Cols) : "") +
              (filters_.empty() ? "" : ", filtered") + (cine_ ? ", cine text" : "") + (overlay_ ? "" : ", overlay off") +
              (keepSeries_ ? "" : ", no series window") + (recommended_ ? "" : ", no recommended window") +
              "): " + what + (std::getenv("VEX_DRIVER_HISTORY") ? "\n  after " + history_ : std::string()));
    }

    // ---- the user's account ------------------------------------------------------------------------

    void Load(int index) {
        const TGenImage& g = GeneratedImages()[static_cast<size_t>(index)];
        step_ += std::string("load ") + g.Name;
        const bool loaded = Pane.SetDCMfilename(paths_[static_cast<size_t>(index)]);
        marksComplete_ = true;
        image_ = index;
        frame_ = 1;
        filters_.clear();
        readError_ = false;
        if (g.IsImage() && !loaded) return Fail("the image did not load");
        if (!loaded) return;  // a report the outside library could not convert: the read error
        if (g.IsImage()) {
            // Another series has its own orientation.
            const bool another = g.SeriesUid() != lastSeries_;
            if (another) view_ = {};
            ChooseWindow(another);
        }
        lastSeries_ = g.SeriesUid();
    }

    // The window of a frame drawn from its file. A new series takes the window its file
    // recommends, or, without one, the window over the values read. Within a series a pane that
    // carries the series' window keeps the one shown; one that does not takes the file's window
    // again while the recommended window is switched on, else the window over the values read
    // (of the last tile of a grid; none when the frame is not there).
    void ChooseWindow(bool anotherSeries) {
        const TGenImage& g = G();
        // A report or a PDF has no samples and no window.
        if (!g.IsImage() || (keepSeries_ && !anotherSeries)) return;
        if (g.Colour) {
            // A colour file (palette colour too) has no window of its own: the window that leaves
            // every level as it is, 256 / 128.
            winWidth_ = 256;
            winCenter_ = 128;
        } else if (g.Window && (anotherSeries || recommended_)) {
            g.FileWindow(winWidth_, winCenter_);
        } else {
            const int32_t f = TileFrames().back();
            if (g.FrameMissing(f)) {
                winWidth_ = -1;
                winCenter_ = 0;
                return;
            }
            double lo = 0, hi = 0;
            g.ValueRange(lo, hi, f);
            const int32_t low = static_cast<int32_t>(lo), range = static_cast<int32_t>(hi) - low;
            winWidth_ = range;
            winCenter_ = low + range / 2;
        }
    }

    // The frame drawn again: `reload` reads it whatever changed; else it is read again when the
    // frame or the window changes. Filters go with a frame read again.
    void Displayed(bool reload, int32_t frame) {
        const double width = winWidth_, center = winCenter_;
        const bool moved = frame != frame_;
        frame_ = frame;
        ChooseWindow(false);
        if (reload || moved || width != winWidth_ || center != winCenter_) filters_.clear();
    }

    // The frames of a grid's tiles, row by row from the top left: the frame shown and those after
    // it, one a cell, as long as there are frames; the cells after the last frame stay empty.
    std::vector<int32_t> TileFrames() const {
        if (!GridShown()) return {frame_};
        std::vector<int32_t> out;
        for (int32_t t = 0; t < grid_.Rows * grid_.Cols && frame_ + t <= G().Frames; ++t) out.push_back(frame_ + t);
        return out;
    }

    // ---- distances -------------------------------------------------------------------------------

    struct TMark {
        int Image;
        int32_t Frame;
        std::string Line;  // as stored
        TPoint A, B;       // image points as stored
    };

    // The buffer as read: the image, or the grid of its tiles.
    ref::TGridLayout Layout() const { return GridShown() ? ref::TGridLayout{grid_.Rows, grid_.Cols} : ref::TGridLayout{}; }

    // The place of an image point on the picture: in its tile of a grid, squeezed (rounded),
    // at the view's mirrors, turn and zoom.
    TPoint OnPicture(const TGenImage& g, TPoint p, int tile = 0) const {
        const ref::TGridLayout layout = Layout();
        const int W = layout.Width(g), H = layout.Height(g);
        int sw = W, sh = H;
        ref::SqueezedSize(g, W, H, sw, sh);
        const double x0 = p.X + layout.TileX(g, tile), y0 = p.Y + layout.TileY(g, tile);
        const double xs = sw == W ? x0 : static_cast<double>(ref::RoundEven(x0 * sw / W));
        const double ys = sh == H ? y0 : static_cast<double>(ref::RoundEven(y0 * sh / H));
        const auto [x, y] = ref::Turned(sw, sh, view_, xs, ys);
        return {static_cast<int32_t>(ref::RoundEven(x * zoom_ / 100.0)), static_cast<int32_t>(ref::RoundEven(y * zoom_ / 100.0))};
    }
    // How far a point may be stored or drawn from the exact place: nothing for quarter turns at
    // 100 % and above; the rounding of other turns and of smaller zooms. Those roundings are of
    // places on the picture, so on a squeezed picture each stands for as many image pixels as a
    // squeezed sample does.
    int32_t Slack(const TGenImage& g) const {
        int sw = 0, sh = 0;
        ref::SqueezedSize(g, g.Columns, g.Rows, sw, sh);
        const int32_t factor = std::max(g.Columns / sw, g.Rows / sh);
        const int32_t squeeze = (factor + 1) / 2;
        if (view_.Quarter()) return squeeze + factor * (zoom_ >= 100 ? 0 : (100 + zoom_ - 1) / zoom_);
        return squeeze + factor * (2 + (100 + zoom_ - 1) / zoom_);
    }
    // The length of a line between two image points of a frame, in mm with the frame's pixel
    // spacing, else in pixels.
    static double Length(const TGenImage& g, TPoint a, TPoint b, int32_t frame) {
        const double sx = g.SpacingX(frame) > 0 ? g.SpacingX(frame) : 1, sy = g.SpacingY(frame) > 0 ? g.SpacingY(frame) : 1;
        return std::hypot((b.X - a.X) * sx, (b.Y - a.Y) * sy);
    }

    // The image point under a place on the picture of a single image: zoom, turn, mirrors and
    // squeeze undone, taken to the image's nearest edge when it lies beside the image.
    TPoint ImagePointAt(const TGenImage& g, TPoint at, bool* off = nullptr) const {
        int sw = 0, sh = 0;
        ref::SqueezedSize(g, g.Columns, g.Rows, sw, sh);
        int W = 0, H = 0;
        ref::TurnedSize(sw, sh, view_.Angle, W, H);
        const double X = at.X * 100.0 / zoom_ - W / 2.0, Y = at.Y * 100.0 / zoom_ - H / 2.0;
        const double t = view_.Angle * std::numbers::pi / 180.0;
        double x = std::cos(t) * X + std::sin(t) * Y + sw / 2.0, y = -std::sin(t) * X + std::cos(t) * Y + sh / 2.0;
        if (view_.FlipRight) x = sw - x;
        if (view_.FlipDown) y = sh - y;
        x = x * g.Columns / sw;
        y = y * g.Rows / sh;
        if (off) *off = x < -1 || y < -1 || x > g.Columns + 1 || y > g.Rows + 1;
        return {static_cast<int32_t>(ref::RoundEven(std::clamp(x, 0.0, static_cast<double>(g.Columns)))),
                static_cast<int32_t>(ref::RoundEven(std::clamp(y, 0.0, static_cast<double>(g.Rows))))};
    }

    // A distance drawn over `tile` (0 without a grid), which shows `frame`; `beside`: begun on
    // the background at the top left corner of a turned picture.
    void Distance(int kind, int tile, int32_t frame, bool beside = false) {
        const TGenImage& g = G();
        const int32_t C = g.Columns, R = g.Rows;
        // A diagonal, a horizontal and a vertical line, and a diagonal the other way: a length
        // that leaves out either axis or swaps them shows.
        static constexpr int kEnds[4][4] = {{1, 1, 3, 2}, {1, 2, 4, 2}, {2, 1, 2, 4}, {1, 4, 3, 1}};
        TPoint p1{C * kEnds[kind][0] / 5, R * kEnds[kind][1] / 5};
        const TPoint p2{C * kEnds[kind][2] / 5, R * kEnds[kind][3] / 5};
        TPoint a = OnPicture(g, p1, tile);
        const TPoint b = OnPicture(g, p2, tile);
        if (beside) {
            const int32_t corner = std::max(1, 2 * zoom_ / 100);
            bool off = false;
            const TPoint p = ImagePointAt(g, {corner, corner}, &off);
            if (off) a = {corner, corner}, p1 = p;
        }
        const size_t before = Msmts.size();
        Pane.SetTool(kDistance);
        Pane.ImageMouseDown(Pane.Image, TMouseButton::mbLeft, ssLeft, a.X, a.Y);
        Pane.ImageMouseMove(Pane.Image, ssLeft, (a.X + b.X) / 2, (a.Y + b.Y) / 2);
        Pane.ImageMouseMove(Pane.Image, ssLeft, b.X, b.Y);
        Pane.ImageMouseUp(Pane.Image, TMouseButton::mbLeft, 0, b.X, b.Y);
        Pane.SetTool(0);
        if (Msmts.size() != before + 1) return Fail("the distance was not stored");
        TMsmtRecord rec;
        std::string error;
        if (!ParseMsmtRecord(Msmts.back(), rec, error) || rec.Points.size() != 2 || rec.Values.empty())
            return Fail("unreadable record " + Msmts.back());
        if (!MsmtBelongs(Msmts.back(), Uid(g), frame) || rec.Code != kDistance)
            return Fail("record " + Msmts.back() + " is not a distance of " + Uid(g) + " frame " + std::to_string(frame));
        const int32_t slack = Slack(g);
        const TPoint want[2] = {p1, p2};
        for (int k = 0; k < 2; ++k) {
            const TPoint q = rec.Points[static_cast<size_t>(k)];
            if (std::abs(q.X - want[k].X) > slack || std::abs(q.Y - want[k].Y) > slack)
                return Fail("drawn at image point (" + std::to_string(want[k].X) + "," + std::to_string(want[k].Y) +
                            "), stored at (" + std::to_string(q.X) + "," + std::to_string(q.Y) + ")");
        }
        newMark_ = marks_.size();
        marks_.push_back({image_, frame, Msmts.back(), rec.Points[0], rec.Points[1]});
    }

    // Every distance of the image's UID (images without one share theirs).
    void EraseMarksOf(int image) {
        const std::string uid = Uid(GeneratedImages()[static_cast<size_t>(image)]);
        std::erase_if(marks_, [&](const TMark& m) { return Uid(GeneratedImages()[static_cast<size_t>(m.Image)]) == uid; });
    }

    // ---- saving ------------------------------------------------------------------------------------

    void Save() {
        const std::string out = folder_ + "saved.dcm";
        std::error_code ec;
        std::filesystem::remove(out, ec);
        const std::string error = Pane.SaveDicomFile(out);
        const std::vector<int32_t> tiles = TileFrames();
        if (!ShowsImage() || readError_ ||
            std::any_of(tiles.begin(), tiles.end(), [&](int32_t f) { return G().FrameMissing(f); })) {
            if (error.empty()) return Fail("a pane without a picture saved an image");
            if (std::filesystem::exists(out, ec)) return Fail("a failed save left a file");
            return;
        }
        if (!error.empty()) return Fail("the shown image was not saved: " + error);
        CheckSaved(out);
    }

    // ---- the invariants --------------------------------------------------------------------------

    void Check() {
        if (failed_ || image_ < 0) return;
        const TGenImage& g = G();
        if (!g.IsImage()) return CheckDocument(g);
        if (Pane.DCMslice() != frame_) return Fail("the pane shows frame " + std::to_string(Pane.DCMslice()));
        const std::vector<int32_t> tiles = TileFrames();
        const bool missing = std::any_of(tiles.begin(), tiles.end(), [&](int32_t f) { return g.FrameMissing(f); });
        // (Without the outside library a compressed file is read by the pane's own decoders, after
        // the failed conversion is logged.)
        const bool converted = !g.Jpeg || library_;
        if (g.StoredFrames == g.Frames && converted && !errors_.empty()) return Fail("a good file logged: " + errors_.front());
        // A frame the pixel data does not hold, stepped to or in the grid, is refused with the
        // notice a load at that frame shows.
        if (Pane.FReadErrorShown != (readError_ || missing))
            return Fail(readError_ ? "no read error over a frame that could not be read again"
                        : missing  ? "no read error over a frame the pixel data does not hold"
                                   : "the read error stands over an image that was read");
        if (readError_) {
            if (!Pane.Image.Picture.Empty() || Pane.FCount16 > 0 || Pane.FCount8 > 0 || Pane.FCount24 > 0)
                return Fail("pixels beside the read error");
            if (!Pane.FImageDrawing.Commands().empty()) return Fail("marks drawn beside the read error");
            return CheckText(g, tiles, true);
        }
        if (missing) {
            if (!Pane.Image.Picture.Empty() || Pane.FCount16 > 0 || Pane.FCount8 > 0 || Pane.FCount24 > 0)
                return Fail("a frame that cannot be read left pixels behind");
        } else {
            CheckPicture(g, tiles);
        }
        if (!failed_) CheckText(g, tiles, missing);
        if (!failed_) CheckMarks(g, missing);
    }

    // A report or a PDF: nothing of the image before it, no picture, no text, no marks, nothing
    // to save or export.
    void CheckDocument(const TGenImage& g) {
        if (!Pane.Image.Picture.Empty() || Pane.FCount16 > 0 || Pane.FCount8 > 0 || Pane.FCount24 > 0)
            return Fail("pixels beside a document");
        for (const TLabel3D* l : Pane.FOverlayLabels)
            if (l->Visible && !l->Caption.empty() && l != &Pane.LeftMiddleLabel)
                return Fail("the label " + l->Name + " shows \"" + l->Caption + "\" beside a document");
        if (!Pane.FImageDrawing.Commands().empty())
            return Fail("marks drawn beside a document: " + std::to_string(Pane.FImageDrawing.Commands().size()) + " commands, the first \"" +
                        Pane.FImageDrawing.Commands().front().Text + "\"");
        if (!Pane.ExportPicture().Empty()) return Fail("an export of a document holds a picture");
        if (g.Kind == TGenKind::Pdf) {
            if (!Pane.AcroPDF) return Fail("the PDF document is not shown");
            if (Pane.FReadErrorShown) return Fail("the read error stands over a PDF document");
            if (!errors_.empty()) return Fail("a PDF document logged: " + errors_.front());
        } else if (!Pane.HTMLview.Visible && !Pane.FReadErrorShown) {
            return Fail("the report is neither shown nor refused");
        }
    }

    // The value the picture holds at (x, y) in channel c.
    static int PictureAt(const TPicture& pic, int x, int y, int c) {
        const uint8_t* row = pic.Row(y);
        if (pic.format == TPixelFormat::Indexed8) {
            const TRGB& e = pic.palette[row[x]];
            return c == 0 ? e.r : c == 1 ? e.g : e.b;
        }
        return row[3 * x + c];
    }

    // The samples of the buffer as the view holds them (mirrored, turned, filtered), for quarter
    // turns.
    ref::TBuffer ViewBuffer(const TGenImage& g, const std::vector<int32_t>& tiles) const {
        const ref::TGridLayout layout = Layout();
        int sw = 0, sh = 0;
        ref::SqueezedSize(g, layout.Width(g), layout.Height(g), sw, sh);
        ref::TBuffer b = ref::Orient(ref::Squeeze(ref::Compose(g, layout, tiles), sw, sh), view_.FlipRight, view_.FlipDown,
                                     static_cast<int>(view_.Angle));
        for (const ref::TKernel& k : filters_) ref::Convolve(b, k, ref::ScaleOf(g).MaxValue);
        return b;
    }

    void CheckPicture(const TGenImage& g, const std::vector<int32_t>& tiles) {
        const TPicture& pic = Pane.Image.Picture;
        if (pic.Empty()) return Fail("no picture");
        const ref::TGridLayout layout = Layout();
        int GW = 0, GH = 0;
        ref::SqueezedSize(g, layout.Width(g), layout.Height(g), GW, GH);
        auto sizeFail = [&](int w, int h) {
            return Fail("picture " + std::to_string(pic.width) + "x" + std::to_string(pic.height) + ", not " +
                        std::to_string(w) + "x" + std::to_string(h));
        };
        if (view_.Quarter()) {
            const ref::TBuffer b = ViewBuffer(g, tiles);
            const int dw = ref::Zoomed(b.W, zoom_), dh = ref::Zoomed(b.H, zoom_);
            if (pic.width != dw || pic.height != dh) return sizeFail(dw, dh);
            // A supplemental palette's picture is coloured sample by sample (the palette's colour of
            // a value it holds, else the value's grey) and then zoomed as colours are.
            ref::TBuffer coloured;
            if (g.SuppFirst >= 0) {
                coloured.Reset(b.W, b.H, 3, 0);
                for (int y = 0; y < b.H; ++y)
                    for (int x = 0; x < b.W; ++x)
                        for (int c = 0; c < 3; ++c) {
                            const int32_t stored = b.At(x, y) - ref::ScaleOf(g).Offset;
                            coloured.At(x, y, c) = g.SupplementalHolds(stored)
                                                       ? TGenImage::SupplementalColour(stored - g.SuppFirst, c)
                                                       : ref::Grey(g, b.At(x, y), winWidth_, winCenter_, tiles.front());
                        }
            }
            const ref::TBuffer z = ref::Zoom(g.SuppFirst >= 0 ? coloured : b, dw, dh);
            for (int y = 0; y < dh; ++y)
                for (int x = 0; x < dw; ++x)
                    for (int c = 0; c < 3; ++c) {
                        const int want = g.Colour || g.SuppFirst >= 0
                                             ? z.At(x, y, c)
                                             : ref::Grey(g, z.At(x, y), winWidth_, winCenter_, tiles.front());
                        const int got = PictureAt(pic, x, y, c);
                        if (got != want)
                            return Fail("picture (" + std::to_string(x) + "," + std::to_string(y) + ") channel " +
                                        std::to_string(c) + " is " + std::to_string(got) + ", the image there " +
                                        std::to_string(want) + " (window " + ref::General(winWidth_) + "/" +
                                        ref::General(winCenter_) + ")");
                    }
            return;
        }
        int W = 0, H = 0;
        ref::TurnedSize(GW, GH, view_.Angle, W, H);
        const int dw = ref::Zoomed(W, zoom_), dh = ref::Zoomed(H, zoom_);
        if (pic.width != dw || pic.height != dh) return sizeFail(dw, dh);
        // Values off the plane (a pattern, a filter, a squeeze) are not followed through a
        // resampling turn; the colours of an image off the plane (a palette's) are, within the
        // colours of the samples around the place shown: a turn mixes colours, never the indices
        // that stand for them.
        const bool unsqueezed = GW == layout.Width(g) && GH == layout.Height(g);
        const bool exact = g.Planar() && filters_.empty() && unsqueezed;
        const bool bounded = !exact && g.Colour && filters_.empty() && unsqueezed;
        if (!exact && !bounded) return;
        const double t = view_.Angle * std::numbers::pi / 180.0, cs = std::cos(t), sn = std::sin(t);
        const ref::TAxis ax = ref::Axis(W, dw), ay = ref::Axis(H, dh);
        for (int Y = 0; Y < dh; ++Y) {
            for (int X = 0; X < dw; ++X) {
                // The turned buffer's position the zoomed picture shows at (X, Y).
                const double bx = ax.I0[static_cast<size_t>(X)] + ax.F[static_cast<size_t>(X)] / 32768.0;
                const double by = ay.I0[static_cast<size_t>(Y)] + ay.F[static_cast<size_t>(Y)] / 32768.0;
                // About the centres in whole pixels: the turned picture's, and the image's at the
                // same whole-pixel distance from its edges.
                const double rx = bx + 0.5 - W / 2, ry = by + 0.5 - H / 2;
                double sx = cs * rx + sn * ry + (W / 2 - (W - GW) / 2) - 0.5;
                double sy = -sn * rx + cs * ry + (H / 2 - (H - GH) / 2) - 0.5;
                if (view_.FlipRight) sx = GW - 1 - sx;
                if (view_.FlipDown) sy = GH - 1 - sy;
                int tile = 0;
                double lx = sx, ly = sy;
                if (layout.Active()) {
                    const double cx = std::floor((sx - 7) / (g.Columns + 7)), cy = std::floor((sy - 7) / (g.Rows + 7));
                    lx = sx - 7 - cx * (g.Columns + 7);
                    ly = sy - 7 - cy * (g.Rows + 7);
                    tile = static_cast<int>(cy * layout.Cols + cx);
                    if (cx < 0 || cy < 0 || cx >= layout.Cols || cy >= layout.Rows) tile = -1;
                }
                // Zoomed pictures mix in a neighbour more.
                const double margin = zoom_ == 100 ? 0.5 : 1.5;
                if (tile < 0 || tile >= static_cast<int>(tiles.size()) || lx < margin || ly < margin ||
                    lx > g.Columns - 1 - margin || ly > g.Rows - 1 - margin)
                    continue;
                if (bounded) {
                    const int32_t frame = tiles[static_cast<size_t>(tile)];
                    const int x0 = static_cast<int>(std::floor(lx)), y0 = static_cast<int>(std::floor(ly));
                    for (int ch = 0; ch < 3; ++ch) {
                        int lo = 255, hi = 0;
                        for (int y = std::max(0, y0 - 1); y <= std::min(g.Rows - 1, y0 + 2); ++y)
                            for (int x = std::max(0, x0 - 1); x <= std::min(g.Columns - 1, x0 + 2); ++x) {
                                lo = std::min(lo, g.Stored(x, y, frame, ch));
                                hi = std::max(hi, g.Stored(x, y, frame, ch));
                            }
                        const int got = PictureAt(pic, X, Y, ch);
                        if (got < lo - 1 || got > hi + 1)
                            return Fail("picture (" + std::to_string(X) + "," + std::to_string(Y) + ") channel " +
                                        std::to_string(ch) + " is " + std::to_string(got) + ", the colours around (" +
                                        ref::General(lx) + "," + ref::General(ly) + ") " + std::to_string(lo) + " to " +
                                        std::to_string(hi));
                    }
                    continue;
                }
                const int tolerance = zoom_ == 100 ? 2 : 3;
                for (int ch = 0; ch < 3; ++ch) {
                    const double v = g.Value(lx, ly, tiles[static_cast<size_t>(tile)], ch);
                    const int want = g.Colour ? static_cast<int>(std::lround(v)) : ref::GreyOf(g, v, winWidth_, winCenter_);
                    const int got = PictureAt(pic, X, Y, ch);
                    if (std::abs(got - want) > tolerance)
                        return Fail("picture (" + std::to_string(X) + "," + std::to_string(Y) + ") channel " +
                                    std::to_string(ch) + " is " + std::to_string(got) + ", the image there " +
                                    std::to_string(want) + " (window " + ref::General(winWidth_) + "/" +
                                    ref::General(winCenter_) + ")");
                }
            }
        }
    }

    // The text drawn into the picture.
    std::vector<TCanvasCommand> DrawnTexts() const { return Pane.FImageDrawing.CommandsOf(TCanvasOp::Text); }
    static bool Drawn(const std::vector<TCanvasCommand>& texts, const std::string& text, TColor ink) {
        return std::any_of(texts.begin(), texts.end(), [&](const TCanvasCommand& c) { return c.Text == text && c.Font.Color == ink; });
    }

    // The labels of the distances drawn on the frames shown.
    std::vector<std::string> MarkLabels(const TGenImage& g) const {
        const std::vector<int32_t> tiles = TileFrames();
        std::vector<std::string> out;
        for (const TMark& m : marks_)
            if (m.Image == image_ && std::find(tiles.begin(), tiles.end(), m.Frame) != tiles.end())
                out.push_back(ref::Fixed1(Length(g, m.A, m.B, m.Frame)) + (g.SpacingX() > 0 ? "mm" : "pxl"));
        return out;
    }

    static bool BottomLabel(const std::string& name) { return name.rfind("LeftBottom", 0) == 0 || name.rfind("RightBottom", 0) == 0; }

    void CheckText(const TGenImage& g, const std::vector<int32_t>& tiles, bool missing) {
        ref::TTextState s;
        s.Frame = frame_;
        s.WinWidth = winWidth_;
        s.WinCenter = winCenter_;
        s.Zoom = zoom_;
        s.View = view_;
        const std::map<std::string, std::string> want = ref::CornerText(g, s);
        for (const TLabel3D* l : Pane.FOverlayLabels) {
            // The message label holds the value under the cursor.
            if (!l->Visible || l->Caption.empty() || l == &Pane.LeftMiddleLabel) continue;
            bool may = true;
            if (readError_ || missing) may = false;
            else if (!overlay_) may = l == &Pane.RightBottomLabel2;  // the scroll tool's frame counter
            else if (grid_.Active()) may = !BottomLabel(l->Name);     // the grid's numbers stand for the rest
            else if (cine_) may = false;
            const auto it = want.find(l->Name);
            if (!may || it == want.end()) return Fail("the label " + l->Name + " shows \"" + l->Caption + "\"");
            // Over a frame that cannot be read nothing is drawn, the window line neither.
            if (missing && l == &Pane.LeftBottomLabel4) continue;
            if (l->Caption != it->second)
                return Fail("the label " + l->Name + " reads \"" + l->Caption + "\", not \"" + it->second + "\"");
        }
        if (readError_ || missing) return;
        if (overlay_ && !cine_ && !grid_.Active())
            for (const TLabel3D* l : Pane.FOverlayLabels) {
                const auto it = want.find(l->Name);
                if (it != want.end() && !it->second.empty() && !l->Visible)
                    return Fail("the label " + l->Name + " (\"" + it->second + "\") is hidden");
            }
        if (missing || Pane.Image.Picture.Empty()) return;
        // What may be written into the picture: the distances' lengths, and with the overlay on the
        // short form.
        std::vector<std::string> allowed = MarkLabels(g);
        if (overlay_ && grid_.Active()) {
            for (int32_t f : tiles) allowed.push_back(std::to_string(f) + ":" + std::to_string(std::max(1, g.Frames)));
        } else if (overlay_ && cine_) {
            for (const std::string& line : ref::CineLines(g, frame_)) allowed.push_back(line);
        }
        const std::vector<TCanvasCommand> texts = DrawnTexts();
        for (const TCanvasCommand& c : texts)
            if (std::find(allowed.begin(), allowed.end(), c.Text) == allowed.end())
                return Fail("\"" + c.Text + "\" written into the picture");
        if (!overlay_) return;
        if (grid_.Active()) return CheckGridNumbers(g, tiles, texts);
        if (cine_) return CheckCineText(g, texts);
    }

    // The corner text's font size in a pane of kPaneSize: its size / 65, within 4 .. 14.
    static constexpr int32_t kFontSize = std::clamp(kPaneSize / 65, 4, 14);

    void CheckCineText(const TGenImage& g, const std::vector<TCanvasCommand>& texts) {
        const std::vector<std::string> lines = ref::CineLines(g, frame_);
        for (const std::string& line : lines)
            if (!Drawn(texts, line, clWhite)) return Fail("the cine text does not show \"" + line + "\"");
        // Where the lines stand: at x 6, rows S + 3 apart from y 6, moved left to stay inside the
        // picture. Checked where every line fits the picture's height and no distance label could
        // have pushed one aside.
        if (std::any_of(marks_.begin(), marks_.end(), [&](const TMark& m) { return m.Image == image_; })) return;
        const int32_t S = kFontSize, h = 3 * S / 2, cw = (3 * S + 2) / 4;
        const int32_t PW = Pane.Image.Picture.width, PH = Pane.Image.Picture.height;
        const int32_t rows[4] = {6, S + 9, 2 * S + 12, 3 * S + 16};
        if (rows[lines.size() - 1] + h >= PH) return;
        for (size_t k = 0; k < lines.size(); ++k) {
            const int32_t w = static_cast<int32_t>(lines[k].size()) * cw;
            int32_t x = 6;
            if (x + w >= PW) x = PW - w - 3;
            if (x <= 3) x = 3;
            const bool at = std::any_of(texts.begin(), texts.end(), [&](const TCanvasCommand& c) {
                return c.Text == lines[k] && c.Font.Color == clWhite && c.Points.front() == TPoint{x, rows[k]};
            });
            if (!at) {
                std::string where;
                for (const TCanvasCommand& c : texts)
                    if (c.Text == lines[k]) where += " (" + std::to_string(c.Points.front().X) + "," + std::to_string(c.Points.front().Y) + ")";
                return Fail("the cine line \"" + lines[k] + "\" is not written at (" + std::to_string(x) + "," +
                            std::to_string(rows[k]) + ") but at" + where + " in " + std::to_string(PW) + "x" + std::to_string(PH) + " control " + std::to_string(Pane.Image.Width) + "x" + std::to_string(Pane.Image.Height));
            }
        }
    }

    // Each tile's number, "frame:count", stands over that tile: the end of its text (the bottom
    // right corner of the text's box) lies nearer to that tile's middle than to any other cell's,
    // at every turn, mirror and zoom; a frame the grid cannot tile (colour, a single frame) is its
    // own tile, and its number ends on the picture.
    void CheckGridNumbers(const TGenImage& g, const std::vector<int32_t>& tiles, const std::vector<TCanvasCommand>& texts) {
        const TColor ink = overlayColour_ == 1 ? clBlack : clWhite;
        const ref::TGridLayout layout = GridShown() ? ref::TGridLayout{grid_.Rows, grid_.Cols} : ref::TGridLayout{};
        const int W = layout.Width(g), H = layout.Height(g);
        const int32_t cw = (3 * kFontSize + 2) / 4, lh = 3 * kFontSize / 2;
        // The middle of every cell on the picture.
        const int cells = layout.Rows * layout.Cols;
        const double w = GridShown() ? g.Columns : W, h = GridShown() ? g.Rows : H;
        std::vector<std::pair<double, double>> middle;
        // Squeezed with the picture (non-square pixels).
        int sw = W, sh = H;
        ref::SqueezedSize(g, W, H, sw, sh);
        for (int k = 0; k < cells; ++k) {
            const auto [X, Y] = ref::Turned(sw, sh, view_, (layout.TileX(g, k) + w / 2) * sw / W, (layout.TileY(g, k) + h / 2) * sh / H);
            middle.emplace_back(X * zoom_ / 100.0, Y * zoom_ / 100.0);
        }
        const double pw = Pane.Image.Picture.width, ph = Pane.Image.Picture.height;
        for (size_t t = 0; t < tiles.size(); ++t) {
            const std::string want = std::to_string(tiles[t]) + ":" + std::to_string(std::max(1, g.Frames));
            bool drawn = false;
            for (const TCanvasCommand& c : texts) {
                if (c.Text != want || c.Font.Color != ink) continue;
                drawn = true;
                const double px = c.Points.front().X + static_cast<double>(want.size()) * cw, py = c.Points.front().Y + lh;
                auto distance = [&](int k) { return std::hypot(px - middle[static_cast<size_t>(k)].first, py - middle[static_cast<size_t>(k)].second); };
                bool nearest = px >= -1 && py >= -1 && px <= pw + 1 && py <= ph + 1;
                // A tile squeezed narrower than the number's margins leaves its neighbours' middles
                // as near: only that the number is drawn is checked.
                if (std::min(w * sw / W, h * sh / H) * zoom_ / 100 < 20) continue;
                for (int k = 0; k < cells && nearest; ++k)
                    if (k != static_cast<int>(t) && distance(k) < distance(static_cast<int>(t))) nearest = false;
                if (!nearest)
                    return Fail("the number " + want + " ends at (" + ref::General(px) + "," + ref::General(py) +
                                "), off its tile");
            }
            if (!drawn) return Fail("the grid does not number a tile " + want);
        }
    }

    void CheckMarks(const TGenImage& g, bool missing) {
        // The list holds what was drawn, nothing else.
        std::vector<std::string> want;
        for (const TMark& m : marks_) want.push_back(m.Line);
        if (Msmts != want) return Fail("the measurement list changed: " + std::to_string(Msmts.size()) + " lines, not " +
                                       std::to_string(want.size()));
        // The distinct solid lines (a measurement pass over a picture not drawn again repeats them).
        std::vector<TCanvasCommand> lines;
        for (const TCanvasCommand& c : Pane.FImageDrawing.CommandsOf(TCanvasOp::Line))
            if (c.Pen.Style == TPenStyle::Solid &&
                std::none_of(lines.begin(), lines.end(), [&](const TCanvasCommand& l) { return l.Points == c.Points; }))
                lines.push_back(c);
        if (missing || Pane.Image.Picture.Empty()) {
            if (!lines.empty() && (missing || Pane.Image.Picture.Empty())) return Fail("marks drawn over no picture");
            return;
        }
        const std::vector<TCanvasCommand> texts = DrawnTexts();
        // Other turns place points within about a buffer pixel of the true turn, magnified by the zoom.
        const int32_t slack = view_.Quarter() ? 0 : 1 + (2 * zoom_ + 99) / 100;
        auto near = [&](const TCanvasCommand& c, TPoint a, TPoint b) {
            return c.Points.size() == 2 && std::abs(c.Points[0].X - a.X) <= slack && std::abs(c.Points[0].Y - a.Y) <= slack &&
                   std::abs(c.Points[1].X - b.X) <= slack && std::abs(c.Points[1].Y - b.Y) <= slack;
        };
        // Every frame shown (each tile of a grid) carries its own distances.
        const std::vector<int32_t> tiles = TileFrames();
        std::vector<bool> matched(lines.size(), false);
        for (size_t i = 0; i < marks_.size(); ++i) {
            const TMark& m = marks_[i];
            const auto at = std::find(tiles.begin(), tiles.end(), m.Frame);
            if (m.Image != image_ || at == tiles.end()) continue;
            const int tile = static_cast<int>(at - tiles.begin());
            const TPoint a = OnPicture(g, m.A, tile), b = OnPicture(g, m.B, tile);
            bool found = false;
            for (size_t k = 0; k < lines.size(); ++k)
                if (near(lines[k], a, b)) found = matched[k] = true;
            if (!found && (marksComplete_ || i == newMark_)) {
                std::string drawn;
                for (const TCanvasCommand& c : lines)
                    drawn += " (" + std::to_string(c.Points.front().X) + "," + std::to_string(c.Points.front().Y) + ")-(" +
                             std::to_string(c.Points.back().X) + "," + std::to_string(c.Points.back().Y) + ")";
                return Fail("no line drawn from (" + std::to_string(a.X) + "," + std::to_string(a.Y) + ") to (" +
                            std::to_string(b.X) + "," + std::to_string(b.Y) + ") for " + m.Line + "; lines:" + drawn);
            }
            const double length = Length(g, m.A, m.B, m.Frame);
            TMsmtRecord rec;
            std::string error;
            ParseMsmtRecord(m.Line, rec, error);
            double stored = 0;
            if (!TryParse(rec.Values.front(), stored) || std::abs(stored - length) > 1e-9 * std::max(1.0, length))
                return Fail("the distance " + m.Line + " is stored as " + rec.Values.front() + ", not " + ref::General(length));
            const std::string label = ref::Fixed1(length) + (g.SpacingX() > 0 ? "mm" : "pxl");
            if (found && std::none_of(texts.begin(), texts.end(), [&](const TCanvasCommand& c) { return c.Text == label; }))
                return Fail("the distance " + m.Line + " is not labelled " + label);
        }
        for (size_t k = 0; k < lines.size(); ++k)
            if (!matched[k])
                return Fail("a line drawn from (" + std::to_string(lines[k].Points.front().X) + "," +
                            std::to_string(lines[k].Points.front().Y) + ") to (" + std::to_string(lines[k].Points.back().X) +
                            "," + std::to_string(lines[k].Points.back().Y) + ") that no distance of the frame has");
    }

    static std::string TrimUid(std::string v) {
        while (!v.empty() && (v.back() == '\0' || v.back() == ' ')) v.pop_back();
        return v;
    }

    static bool TryParse(const std::string& text, double& v) {
        try {
            size_t used = 0;
            v = std::stod(text, &used);
            return used == text.size();
        } catch (const std::exception&) {
            return false;
        }
    }

    // The saved file, read back with the dataset reader: the shown buffer's samples as modality
    // values, its size, the window, the spacing and orientation of the saved pixels, its own UID.
    void CheckSaved(const std::string& file) {
        const TGenImage& g = G();
        TdcmHdrObj saved;
        saved.LoadPixelData = true;
        saved.SetFilename(file);
        auto value = [&](uint16_t gr, uint16_t el) { return saved.GetElementValue(gr, el); };
        auto number = [&](uint16_t gr, uint16_t el, double fallback) {
            double v = 0;
            return TryParse(value(gr, el), v) ? v : fallback;
        };
        const std::vector<int32_t> tiles = TileFrames();
        const ref::TGridLayout layout = Layout();
        int W = 0, H = 0;
        std::optional<ref::TBuffer> b;
        if (view_.Quarter()) {
            b = ViewBuffer(g, tiles);
            W = b->W, H = b->H;
        } else {
            int sw = 0, sh = 0;
            ref::SqueezedSize(g, layout.Width(g), layout.Height(g), sw, sh);
            ref::TurnedSize(sw, sh, view_.Angle, W, H);
        }
        const int columns = static_cast<int>(number(0x0028, 0x0011, 0)), rows = static_cast<int>(number(0x0028, 0x0010, 0));
        if (columns != W || rows != H)
            return Fail("saved " + std::to_string(columns) + "x" + std::to_string(rows) + ", shown " + std::to_string(W) + "x" +
                        std::to_string(H));
        const std::string uid = value(0x0008, 0x0018);
        if (uid.empty() || uid.size() > 64 || uid.find_first_not_of("0123456789.") != std::string::npos)
            return Fail("the saved file's SOP Instance UID is \"" + uid + "\"");
        // A file whose pixels are not the original's own frame as stored is another object.
        int squeezedW = 0, squeezedH = 0;
        ref::SqueezedSize(g, layout.Width(g), layout.Height(g), squeezedW, squeezedH);
        const bool squeezed = squeezedW != layout.Width(g) || squeezedH != layout.Height(g);
        const bool samePixels = view_.Angle == 0 && !view_.FlipRight && !view_.FlipDown && filters_.empty() &&
                                !GridShown() && g.Frames == 1 && !squeezed;
        if (!samePixels && g.HasUid && uid == g.Uid()) return Fail("the saved file keeps the original's SOP Instance UID");
        const TdcmTag* meta = saved.FindTag(0x0002, 0x0003);
        if (!meta || TrimUid(meta->Value) != uid) return Fail("the saved file's meta header names another instance");
        // Orientation of the saved pixels: their rows and columns as shown, or nothing.
        // The patient's sides toward which the saved rows and columns run; none after a turn that
        // is no quarter turn.
        const std::string orientation = value(0x0020, 0x0020);
        const std::string right = ref::Toward(g.Orientation, view_, 1, 0), down = ref::Toward(g.Orientation, view_, 0, 1);
        const std::string want = right.empty() ? std::string() : right + "\\" + down;
        if (orientation != want)
            return Fail("the saved file's Patient Orientation is \"" + orientation + "\", not \"" + want + "\"");
        // The saved pixels are square (a squeeze has made them so).
        const std::string aspect = value(0x0028, 0x0034);
        const size_t sep = aspect.find('\\');
        if (!aspect.empty() && (sep == std::string::npos || aspect.substr(0, sep) != aspect.substr(sep + 1)))
            return Fail("the saved file's Pixel Aspect Ratio is \"" + aspect + "\"");
        if (g.SpacingX() > 0) {
            // A squeezed axis's pixels stand for several of the file's: their spacing grows by the
            // squeeze (within the rounding of the squeezed size).
            const double sx = g.SpacingX(frame_) * layout.Width(g) / squeezedW, sy = g.SpacingY(frame_) * layout.Height(g) / squeezedH;
            // (An axis kept whole keeps its spacing, up to the rounding of this product.)
            const double tx = squeezedW == layout.Width(g) ? 1e-12 * sx : sx * 0.5 / squeezedW;
            const double ty = squeezedH == layout.Height(g) ? 1e-12 * sy : sy * 0.5 / squeezedH;
            const bool swap = view_.Angle == 90 || view_.Angle == 270;
            const std::string spacing = value(0x0028, 0x0030);
            const size_t sep = spacing.find('\\');
            double row = 0, column = 0;
            if (sep == std::string::npos || !TryParse(spacing.substr(0, sep), row) || !TryParse(spacing.substr(sep + 1), column) ||
                std::abs(row - (swap ? sx : sy)) > (swap ? tx : ty) || std::abs(column - (swap ? sy : sx)) > (swap ? ty : tx))
                if (view_.Quarter())
                    return Fail("the saved file's Pixel Spacing is \"" + spacing + "\", not " + ref::General(swap ? sx : sy) + "\\" +
                                ref::General(swap ? sy : sx));
        }
        if (!g.Colour) {
            const std::string photometric = value(0x0028, 0x0004);
            if (photometric != (g.Mono1 ? "MONOCHROME1" : "MONOCHROME2"))
                return Fail("the saved file is " + photometric);
            if (number(0x0028, 0x1051, 0) != ref::RoundEven(winWidth_) || number(0x0028, 0x1050, 0) != ref::RoundEven(winCenter_))
                return Fail("the saved window is " + value(0x0028, 0x1051) + "/" + value(0x0028, 0x1050));
        }
        if (!b) return;
        const TdcmTag* pixelTag = saved.FindTag(0x7FE0, 0x0010);
        const std::string pixels = pixelTag ? pixelTag->Value : std::string();
        const int bits = static_cast<int>(number(0x0028, 0x0100, 0)), samples = static_cast<int>(number(0x0028, 0x0002, 1));
        const bool isSigned = number(0x0028, 0x0103, 0) == 1;
        const double slope = number(0x0028, 0x1053, 1), intercept = number(0x0028, 0x1052, 0);
        const size_t need = static_cast<size_t>(W) * H * samples * (bits / 8);
        if (pixels.size() < need) return Fail("the saved file holds " + std::to_string(pixels.size()) + " pixel bytes");
        const ref::TSampleScale scale = ref::ScaleOf(g);
        // A palette image may be saved with its palette: each index then shows the colour shown.
        const bool indexed = value(0x0028, 0x0004) == "PALETTE COLOR";
        if (g.Palette != TGenPalette::None && indexed && samples == 1 && bits == 8) {
            if (!saved.FindTag(0x0028, 0x1201) && !saved.FindTag(0x0028, 0x1221))
                return Fail("the saved palette image holds no palette");
            for (int y = 0; y < H; ++y)
                for (int x = 0; x < W; ++x) {
                    const int index = static_cast<uint8_t>(pixels[static_cast<size_t>(y) * W + x]);
                    for (int c = 0; c < 3; ++c)
                        if (g.PaletteEntries(c)[static_cast<size_t>(index)] >> (g.Palette == TGenPalette::Words8 ? 0 : 8) != b->At(x, y, c))
                            return Fail("saved index (" + std::to_string(x) + "," + std::to_string(y) + ") is " +
                                        std::to_string(index) + ", whose colour is not the one shown");
                }
            return;
        }
        if (indexed) return Fail("the saved file holds palette indices of an image without a palette");
        for (int y = 0; y < H; ++y)
            for (int x = 0; x < W; ++x)
                for (int c = 0; c < samples; ++c) {
                    const size_t i = (static_cast<size_t>(y) * W + x) * samples + c;
                    double got = 0;
                    if (bits == 16) {
                        const uint16_t raw = static_cast<uint16_t>(static_cast<uint8_t>(pixels[2 * i]) | (static_cast<uint8_t>(pixels[2 * i + 1]) << 8));
                        got = (isSigned ? static_cast<int16_t>(raw) : raw) * slope + intercept;
                    } else {
                        got = static_cast<uint8_t>(pixels[i]) * slope + intercept;
                    }
                    const double want = g.Colour ? b->At(x, y, c) : g.ModalityValue(b->At(x, y) - scale.Offset, tiles.front());
                    if (got != want)
                        return Fail("saved sample (" + std::to_string(x) + "," + std::to_string(y) + ") is " + ref::General(got) +
                                    ", shown " + ref::General(want));
                }
    }

    std::vector<std::string> paths_;
    std::string folder_;
    std::function<void(const std::string&)> fail_;
    std::vector<std::string> errors_;
    uint32_t savedTargets_ = 0;
    // The user's account.
    int image_ = -1;
    int32_t frame_ = 1;
    ref::TOrientation view_;
    int32_t zoom_ = 100;
    double winWidth_ = 0, winCenter_ = 0;
    std::string lastSeries_;
    ref::TGridLayout grid_;
    std::vector<ref::TKernel> filters_;
    bool keepSeries_ = true, library_ = true;
    bool overlay_ = true, cine_ = false, recommended_ = true;
    bool readError_ = false;  // the shown frame was read again from its file and is not there
    // Since the picture was last drawn again, the measurement pass drew every distance of the
    // frame. A frame step, a filter or the overlay colour draw the picture again without it: the
    // marks are gone until the next pass (a new distance is drawn on its own).
    bool marksComplete_ = true;
    size_t newMark_ = SIZE_MAX;  // the distance drawn in this step
    int32_t overlayColour_ = 0;
    std::vector<TMark> marks_;
    bool failed_ = false;
    int steps_ = 0;
    std::string step_, history_;
};

}  // namespace vex::test
