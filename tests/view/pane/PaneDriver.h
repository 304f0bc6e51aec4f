#pragma once
// A pane driven as a user drives it: generated images loaded, frames stepped and scrolled,
// quarter and other turns, mirrors, zoom, window, frame grid, filters, the overlay switch and
// distances drawn at known image points. After every step the driver checks what the pane shows
// against what the images hold, computed apart from the pane:
//   - the picture is the shown frame (or frame grid), mirrored, turned and windowed by DICOM's
//     linear function, within 1 grey level (2 where a turn interpolates);
//   - the corner text names the shown file's patient, ID and image number (or, in a frame grid,
//     the short form names the first tile's frame);
//   - a frame that cannot be read leaves no picture and no samples;
//   - distances are stored at the image points they were drawn at, inside the image, and map
//     back to them;
//   - a good file logs no error.
// One driver serves the test (sequences from fixed seeds) and the fuzz target (sequences from
// the fuzzer's bytes).

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <functional>
#include <numbers>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "ViewerPlugin/core/Logger.h"
#include "ViewerPlugin/view/pane/TdView.h"
#include "ViewerPlugin/view/tools/MsmtList.h"
#include "ViewerPlugin/view/tools/ToolIds.h"
#include "tests/view/pane/GeneratedImages.h"

namespace vex::test {

class TPaneDriver {
public:
    // Operations, in the order the byte of a step picks them.
    enum TOp : uint8_t {
        opLoad, opFrameStep, opFrameScroll, opQuarterTurn, opTurn, opFlipRight, opFlipDown, opZoom, opWindow,
        opGrid, opFilter, opOverlay, opDistance, opOverlayColour, opRecommendedWindow, opCine, opCount
    };
    static constexpr size_t kMaxSteps = 48;

    // `paths`: the generated images in table order. `fail` hears every broken invariant.
    TPaneDriver(std::vector<std::string> paths, std::function<void(const std::string&)> fail)
        : paths_(std::move(paths)), fail_(std::move(fail)) {
        Pane.SetPaneBounds(0, 0, 600, 600);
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
        const TOp op = image_ < 0 ? opLoad : static_cast<TOp>(opByte % opCount);
        const TGenImage* g = image_ < 0 ? nullptr : &GeneratedImages()[static_cast<size_t>(image_)];
        step_ = std::to_string(++steps_) + ": ";
        switch (op) {
            case opLoad: {
                image_ = arg % static_cast<int>(paths_.size());
                step_ += std::string("load ") + GeneratedImages()[static_cast<size_t>(image_)].Name;
                if (!Pane.SetDCMfilename(paths_[static_cast<size_t>(image_)])) return Fail("the image did not load");
                filtered_ = false;
                break;
            }
            case opFrameStep: {
                const int32_t f = Pane.DCMslice() + ((arg & 1) ? 1 : -1);
                if (f < 1 || f > g->Frames) return;
                step_ += "frame " + std::to_string(f);
                Pane.SetDCMslice(f);
                filtered_ = false;
                break;
            }
            case opFrameScroll: {
                step_ += (arg & 1) ? "scroll down" : "scroll up";
                const int32_t before = Pane.DCMslice();
                Pane.SetTool(kFrameScroll);
                const int32_t y = (arg & 1) ? 30 : 10;
                Pane.ImageMouseDown(Pane.Image, TMouseButton::mbLeft, ssLeft, 10, 20);
                Pane.ImageMouseMove(Pane.Image, ssLeft, 10, y);
                Pane.ImageMouseUp(Pane.Image, TMouseButton::mbLeft, 0, 10, y);
                Pane.SetTool(0);
                // A scroll that stays on the frame (the first or last one) keeps its picture,
                // filters and all.
                if (Pane.DCMslice() != before) filtered_ = false;
                break;
            }
            case opQuarterTurn:
            case opTurn: {
                static constexpr double kQuarter[] = {0, 90, 180, 270}, kOther[] = {30, 45, 135, 300};
                const double a = op == opQuarterTurn ? kQuarter[arg % 4] : kOther[arg % 4];
                step_ += "turn " + std::to_string(static_cast<int>(a));
                Pane.SetDCMimageRotationAngle(a);
                if (Pane.FRotationAngle != a) return Fail("the pane holds the angle " + std::to_string(Pane.FRotationAngle));
                filtered_ = false;
                break;
            }
            case opFlipRight:
                step_ += "mirror left-right";
                Pane.SetDCMflipImageRight(!Pane.FFlipRight);
                filtered_ = false;
                break;
            case opFlipDown:
                step_ += "mirror top-bottom";
                Pane.SetDCMflipImageDown(!Pane.FFlipDown);
                filtered_ = false;
                break;
            case opZoom: {
                static constexpr int32_t kZoom[] = {100, 50, 100, 200};
                step_ += "zoom " + std::to_string(kZoom[arg % 4]);
                Pane.SetDCMzoomPct(kZoom[arg % 4]);
                break;
            }
            case opWindow: {
                if (g->Colour) return;
                static constexpr int32_t kShift[] = {-100, 0, 150}, kWidth[] = {200, 700, 2000};
                const double mid = (g->Value(0, 0, 1) + g->Value(g->Columns - 1, g->Rows - 1, g->Frames)) / 2;
                const int32_t c = static_cast<int32_t>(std::lround(mid)) + kShift[arg % 3], w = kWidth[(arg / 3) % 3];
                step_ += "window " + std::to_string(w) + "/" + std::to_string(c);
                Pane.SetWindow(w, c);
                break;
            }
            case opGrid:
                step_ += (arg & 1) ? "grid 2x2" : "grid off";
                if (arg & 1) Pane.DCMSetMosaic(2, 2);
                else Pane.DCMSetMosaic(1, 1);
                filtered_ = false;
                break;
            case opFilter:
                step_ += (arg & 1) ? "sharpen" : "soften with reload";
                if (arg & 1) Pane.DCMSharpenImage(1, false);
                else Pane.DCMSlightlySoftenImage(1, true);
                filtered_ = true;
                break;
            case opOverlay:
                step_ += Pane.DCMoverlayOn() ? "overlay off" : "overlay on";
                Pane.SetDCMoverlayOn(!Pane.DCMoverlayOn());
                break;
            case opDistance:
                // Drawn on a picture: not on a grid, not where a frame could not be read.
                if (Grid() || g->FrameMissing(Pane.DCMslice())) return;
                step_ += "distance";
                Distance(*g);
                break;
            case opOverlayColour:
                step_ += "overlay colour " + std::to_string(arg & 1);
                Pane.SetDCMoverlayColor(arg & 1);
                break;
            case opRecommendedWindow:
                step_ += "recommended window switched";
                Pane.SetDCMuseRecommendedContrast(!Pane.DCMuseRecommendedContrast());
                break;
            case opCine:
                step_ += Pane.CineOverlay() ? "cine text off" : "cine text on";
                Pane.SetCineOverlay(!Pane.CineOverlay());
                break;
            default: return;
        }
        Check();
    }

    bool Failed() const { return failed_; }

private:
    bool Grid() const { return Pane.FFrameMosaicRows > 1 || Pane.FFrameMosaicCols > 1; }
    void Fail(const std::string& what) {
        failed_ = true;
        const std::string name = image_ >= 0 ? GeneratedImages()[static_cast<size_t>(image_)].Name : "-";
        fail_("step " + step_ + " (" + name + ", frame " + std::to_string(Pane.DCMslice()) + ", angle " +
              std::to_string(Pane.FRotationAngle) + (Pane.FFlipRight ? ", mirrored" : "") +
              (Pane.FFlipDown ? ", upside down" : "") + ", zoom " + std::to_string(Pane.FDCMzoomPct) +
              (Grid() ? ", grid" : "") + "): " + what);
    }

    // ---- where an image point is drawn, computed apart from the pane -----------------------------
    // The point of the turned picture (at 100 %) of image point (x, y), on pixel edges.
    std::pair<double, double> Turned(const TGenImage& g, double x, double y) const {
        const double C = g.Columns, R = g.Rows;
        if (Pane.FFlipRight) x = C - x;
        if (Pane.FFlipDown) y = R - y;
        const double t = Pane.FRotationAngle * std::numbers::pi / 180.0;
        const double W = Pane.FBufferColumns, H = Pane.FBufferRows;
        const double dx = x - C / 2, dy = y - R / 2;
        return {std::cos(t) * dx - std::sin(t) * dy + W / 2, std::sin(t) * dx + std::cos(t) * dy + H / 2};
    }

    void Distance(const TGenImage& g) {
        const TPoint p1{g.Columns / 4, g.Rows / 4}, p2{3 * g.Columns / 4, 2 * g.Rows / 3};
        const double z = Pane.FDCMzoomPct / 100.0;
        auto at = [&](TPoint p) {
            const auto [x, y] = Turned(g, p.X, p.Y);
            return TPoint{static_cast<int32_t>(std::lround(x * z)), static_cast<int32_t>(std::lround(y * z))};
        };
        const TPoint a = at(p1), b = at(p2);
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
        if (!ParseMsmtRecord(Msmts.back(), rec, error) || rec.Points.size() != 2) return Fail("unreadable record " + Msmts.back());
        const bool quarter = std::fmod(Pane.FRotationAngle, 90.0) == 0;
        // Quarter turns at 100 % and above put every image point on a picture point of its own;
        // other turns and smaller zooms round to within a pixel or the zoom's step.
        const int32_t slack = quarter && z >= 1 ? 0 : 2 + static_cast<int32_t>(std::ceil(1 / z));
        const TPoint want[2] = {p1, p2};
        for (int k = 0; k < 2; ++k) {
            const TPoint q = rec.Points[static_cast<size_t>(k)];
            if (std::abs(q.X - want[k].X) > slack || std::abs(q.Y - want[k].Y) > slack)
                return Fail("drawn at image point (" + std::to_string(want[k].X) + "," + std::to_string(want[k].Y) +
                            "), stored at (" + std::to_string(q.X) + "," + std::to_string(q.Y) + ")");
        }
    }

    // ---- the invariants --------------------------------------------------------------------------
    void Check() {
        if (failed_ || image_ < 0) return;
        const TGenImage& g = GeneratedImages()[static_cast<size_t>(image_)];
        const int32_t frame = Pane.DCMslice();
        if (frame < 1 || frame > g.Frames) return Fail("frame number out of the image");
        const std::vector<int32_t> tiles = TileFrames(g);
        const bool missing = std::any_of(tiles.begin(), tiles.end(), [&](int32_t f) { return g.FrameMissing(f); });
        if (g.StoredFrames == g.Frames && !errors_.empty()) return Fail("a good file logged: " + errors_.front());
        if (missing) {
            if (!Pane.Image.Picture.Empty() || Pane.FCount16 > 0 || Pane.FCount8 > 0 || Pane.FCount24 > 0)
                return Fail("a frame that cannot be read left pixels behind");
        } else if (Pane.FReadErrorShown) {
            return Fail("the read error stands over a frame that was read");
        } else if (!filtered_ && Pane.FDCMzoomPct == 100 && Pane.DCMsmoothOn()) {
            CheckPicture(g, tiles);
        }
        if (!failed_) CheckText(g, frame);
        if (!failed_) CheckMeasurements(g, frame);
    }

    // The frames of the tiles, as the grid lays them out: the shown frame first, then spread over
    // the range the grid was set up with.
    std::vector<int32_t> TileFrames(const TGenImage& g) const {
        const int32_t frame = Pane.DCMslice();
        if (!Grid() || g.Colour || g.Frames < 2) return {frame};
        const int32_t want = std::min(Pane.FFrameMosaicRows * Pane.FFrameMosaicCols, g.Frames);
        const int32_t first = Pane.FFrameMosaicFirst, last = Pane.FFrameMosaicLast;
        const double step = std::max(1.0, static_cast<double>(static_cast<float>(last - first) / static_cast<float>(want - 1)));
        std::vector<int32_t> out{frame};
        for (int32_t t = 2; t <= want; ++t) {
            const double exact = (t - 1) * step;
            // Halves to even, as everywhere in the viewer.
            const int32_t at = first + static_cast<int32_t>(std::nearbyint(exact));
            if (at > last) break;
            out.push_back(at);
        }
        return out;
    }

    void CheckPicture(const TGenImage& g, const std::vector<int32_t>& tiles) {
        const TPicture& pic = Pane.Image.Picture;
        if (pic.Empty()) return Fail("no picture");
        const bool grid = tiles.size() > 1 || (Grid() && !g.Colour && g.Frames >= 2);
        const int32_t K = grid ? Pane.FFrameMosaicCols : 1, Rg = grid ? Pane.FFrameMosaicRows : 1;
        const int32_t GW = grid ? K * (g.Columns + 7) + 7 : g.Columns, GH = grid ? Rg * (g.Rows + 7) + 7 : g.Rows;
        const double angle = Pane.FRotationAngle;
        const bool quarter = std::fmod(angle, 90.0) == 0;
        const int32_t W = pic.width, H = pic.height;
        const bool swapped = angle == 90 || angle == 270;
        if (quarter && (W != (swapped ? GH : GW) || H != (swapped ? GW : GH)))
            return Fail("picture " + std::to_string(W) + "x" + std::to_string(H) + " for an image of " +
                        std::to_string(GW) + "x" + std::to_string(GH));
        const double c = Pane.FDCMwinCenter, w = Pane.FDCMwinWidth;
        // The background of a grid: the first tile's largest value.
        const double background = g.Value(g.Columns - 1, g.Rows - 1, tiles.front());
        const double t = angle * std::numbers::pi / 180.0, cs = std::cos(t), sn = std::sin(t);
        for (int32_t Y = 0; Y < H; ++Y) {
            for (int32_t X = 0; X < W; ++X) {
                // The buffer position shown at (X, Y), in sample coordinates.
                double sx = 0, sy = 0;
                if (angle == 0) sx = X, sy = Y;
                else if (angle == 90) sx = Y, sy = GH - 1 - X;
                else if (angle == 180) sx = GW - 1 - X, sy = GH - 1 - Y;
                else if (angle == 270) sx = GW - 1 - Y, sy = X;
                else {
                    // About the centres in whole pixels: the turned picture's, and the image's
                    // at the same whole-pixel distance from its edges (half a pixel off the
                    // true centre when a size is odd).
                    const double rx = X + 0.5 - W / 2, ry = Y + 0.5 - H / 2;
                    sx = cs * rx + sn * ry + (W / 2 - (W - GW) / 2) - 0.5;
                    sy = -sn * rx + cs * ry + (H / 2 - (H - GH) / 2) - 0.5;
                }
                if (Pane.FFlipRight) sx = GW - 1 - sx;
                if (Pane.FFlipDown) sy = GH - 1 - sy;
                // Which tile, and where in it.
                int tile = 0;
                double lx = sx, ly = sy;
                if (grid) {
                    const double cx = std::floor((sx - 7) / (g.Columns + 7)), cy = std::floor((sy - 7) / (g.Rows + 7));
                    lx = sx - 7 - cx * (g.Columns + 7);
                    ly = sy - 7 - cy * (g.Rows + 7);
                    tile = static_cast<int>(cy * K + cx);
                    if (cx < 0 || cy < 0 || cx >= K || cy >= Rg) tile = -1;
                }
                const double margin = quarter ? 0 : 0.5;
                const bool inside = tile >= 0 && tile < static_cast<int>(tiles.size()) && lx >= margin &&
                                    ly >= margin && lx <= g.Columns - 1 - margin && ly <= g.Rows - 1 - margin;
                const int tolerance = quarter ? 1 : 2;
                const uint8_t* row = pic.Row(Y);
                for (int ch = 0; ch < (g.Colour ? 3 : 1); ++ch) {
                    int want = -1;
                    if (inside) {
                        const double v = g.Value(lx, ly, tiles[static_cast<size_t>(tile)], ch);
                        want = g.Colour ? static_cast<int>(std::lround(v)) : VoiLinear(v, c, w);
                    } else if (quarter && grid) {
                        // Gaps and unused tiles keep the background.
                        want = VoiLinear(background, c, w);
                    } else {
                        continue;
                    }
                    const int got = pic.format == TPixelFormat::Indexed8 ? (ch == 0 ? pic.palette[row[X]].r : ch == 1 ? pic.palette[row[X]].g : pic.palette[row[X]].b)
                                                                         : row[3 * X + ch];
                    if (std::abs(got - want) > tolerance)
                        return Fail("picture (" + std::to_string(X) + "," + std::to_string(Y) + ") channel " +
                                    std::to_string(ch) + " is " + std::to_string(got) + ", the image there " +
                                    std::to_string(want) + " (window " + std::to_string(w) + "/" + std::to_string(c) + ")");
                }
            }
        }
    }

    void CheckText(const TGenImage& g, int32_t frame) {
        if (Pane.FReadErrorShown) {
            // The load failed: the error alone is shown.
            if (Pane.LeftTopLabel1.Visible || Pane.RightBottomLabel2.Visible) return Fail("corner text beside the read error");
            return;
        }
        if (!Pane.DCMoverlayOn()) return;
        // The short forms are drawn into the picture: the grid's frame numbers, else the cine text.
        if (Grid() || Pane.CineOverlay()) {
            if (Pane.Image.Picture.Empty()) return;  // nothing to write into
            const std::string want = Grid() ? std::to_string(frame) + ":" + std::to_string(std::max(1, g.Frames))
                                            : std::string(g.Shown) + ", ID: " + g.Id;
            for (const TCanvasCommand& cmd : Pane.FImageDrawing.CommandsOf(TCanvasOp::Text))
                if (cmd.Text == want) return;
            return Fail("the picture's short form does not show " + want);
        }
        const std::string image = std::to_string(g.Series) + " IMA " + std::to_string(g.Instance + frame - 1);
        if (Pane.LeftTopLabel1.Caption != g.Shown || Pane.LeftTopLabel3.Caption != std::string("ID: ") + g.Id ||
            Pane.RightBottomLabel2.Caption != image)
            return Fail("corner text \"" + Pane.LeftTopLabel1.Caption + "\", \"" + Pane.LeftTopLabel3.Caption + "\", \"" +
                        Pane.RightBottomLabel2.Caption + "\" for " + g.Shown + ", " + g.Id + ", " + image);
        if (!Pane.LeftTopLabel1.Visible) return Fail("the corner text is hidden");
    }

    void CheckMeasurements(const TGenImage& g, int32_t frame) {
        if (Grid()) return;
        const std::string uid = g.HasUid ? g.Uid() : std::string(kNoImageUid);
        const TImageMapping m = Pane.MsmtMapping();
        TMsmtRecord rec;
        std::string error;
        for (const std::string& line : Msmts) {
            if (!MsmtBelongs(line, uid, frame) || !ParseMsmtRecord(line, rec, error)) continue;
            for (const TPoint q : rec.Points) {
                if (q.X < 0 || q.Y < 0 || q.X > g.Columns || q.Y > g.Rows)
                    return Fail("stored point (" + std::to_string(q.X) + "," + std::to_string(q.Y) + ") outside the image");
                const TPoint shown = ImageToPicture(m, q);
                if (m.Zoom >= 100 ? PictureToImage(m, shown) != q : ImageToPicture(m, PictureToImage(m, shown)) != shown)
                    return Fail("point (" + std::to_string(q.X) + "," + std::to_string(q.Y) + ") does not map back");
            }
        }
    }

    std::vector<std::string> paths_;
    std::function<void(const std::string&)> fail_;
    std::vector<std::string> errors_;
    uint32_t savedTargets_ = 0;
    int image_ = -1;
    bool filtered_ = false;
    bool failed_ = false;
    int steps_ = 0;
    std::string step_;
};

}  // namespace vex::test
