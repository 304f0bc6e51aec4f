/*
 * CheckShots judges a screenshot run. It reads shots.json and, when one is given, the study
 * manifest, then checks the run's status, its logged errors and its message boxes, and each shot's
 * PNG against the pane and thumbnail rectangles stored with it. LuminanceSpread tells a blank area
 * from a drawn one, and DifferentShare tells two areas apart; both read gray values from the
 * picture itself. Failures collect in the result, and a problem with one shot skips only the rest
 * of that shot, so a single result lists everything that failed.
 */
#include "host/ShotCheck.h"

#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <map>
#include <set>

namespace vex::host {

namespace {

// Fails both when the file cannot be opened and when it parses to an array or scalar instead of an
// object; `out` is written only on success.
bool ReadJson(const QString& path, QJsonObject& out, std::string& error) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        error = "cannot read " + path.toStdString();
        return false;
    }
    QJsonParseError parse{};
    const QJsonDocument doc = QJsonDocument::fromJson(file.readAll(), &parse);
    if (parse.error != QJsonParseError::NoError || !doc.isObject()) {
        error = path.toStdString() + " is no JSON object: " + parse.errorString().toStdString();
        return false;
    }
    out = doc.object();
    return true;
}

// A missing x, y, w or h key reads as 0.
QRect RectOf(const QJsonObject& o) { return QRect(o["x"].toInt(), o["y"].toInt(), o["w"].toInt(), o["h"].toInt()); }

// The middle of a pane, away from its frame and the overlay text in its corners.
QRect Middle(const QRect& r) { return r.adjusted(r.width() / 4, r.height() / 4, -r.width() / 4, -r.height() / 4); }

// The defaults stand for a series judged without a manifest: an image series with 0 entries, so
// the 3 x 3 tiling test never applies to it.
struct Series {
    std::string Kind = "image";
    int Entries = 0;
    bool Shot = false;
};

}  // namespace

// Clips the area to the picture, builds a 256-bin gray histogram and returns the 98th minus the
// 2nd percentile, so a few stray pixels do not count as content. Example: a 10 x 10 area, half
// black and half white, gives ranks 98 and 2, values 255 and 0, and a spread of 255; a uniform
// area gives 0.
int LuminanceSpread(const QImage& image, const QRect& area) {
    const QRect r = area.intersected(image.rect());
    if (r.isEmpty()) return 0;
    std::array<int64_t, 256> histogram{};
    for (int y = r.top(); y <= r.bottom(); ++y)
        for (int x = r.left(); x <= r.right(); ++x) ++histogram[qGray(image.pixel(x, y))];
    const int64_t total = static_cast<int64_t>(r.width()) * r.height();
    // The first gray value whose running count passes `rank`, which is the value of the
    // (rank+1)-th darkest pixel.
    auto percentile = [&](int64_t rank) {
        int64_t seen = 0;
        for (int v = 0; v < 256; ++v) {
            seen += histogram[v];
            if (seen > rank) return v;
        }
        return 255;
    };
    return percentile(total * 98 / 100) - percentile(total * 2 / 100);
}

// Areas that clip to different sizes count as wholly different (1.0), and two empty areas count as
// identical (0.0). Pixels are compared at the same offset in each area and differ when their gray
// values are more than 8 apart.
double DifferentShare(const QImage& image, const QRect& a, const QRect& b) {
    const QRect ra = a.intersected(image.rect()), rb = b.intersected(image.rect());
    if (ra.size() != rb.size()) return 1.0;
    if (ra.isEmpty()) return 0.0;
    int64_t differing = 0;
    for (int y = 0; y < ra.height(); ++y)
        for (int x = 0; x < ra.width(); ++x)
            if (std::abs(qGray(image.pixel(ra.x() + x, ra.y() + y)) - qGray(image.pixel(rb.x() + x, rb.y() + y))) > 8)
                ++differing;
    return static_cast<double>(differing) / (static_cast<double>(ra.width()) * ra.height());
}

TCheckResult CheckShots(const QString& shotsJson, const QString& manifestJson, const TCheckLimits& limits) {
    TCheckResult result;
    auto fail = [&result](const std::string& s) { result.Failures.push_back(s); };
    QJsonObject run;
    std::string error;
    if (!ReadJson(shotsJson, run, error)) {
        fail(error);
        return result;
    }
    // Keyed by description, which a shot's series_text must match exactly; when a description
    // repeats, the last entry wins.
    std::map<std::string, Series> study;  // by series description
    if (!manifestJson.isEmpty()) {
        QJsonObject manifest;
        if (!ReadJson(manifestJson, manifest, error)) {
            fail(error);
            return result;
        }
        for (const QJsonValue v : manifest["series"].toArray()) {
            const QJsonObject s = v.toObject();
            study[s["description"].toString().toStdString()] = {s["kind"].toString().toStdString(), s["entries"].toInt()};
        }
    }

    // Run-wide failures: a non-zero exit status, a closed form, every error the host logged and
    // every message box the watcher closed.
    if (run["status"].toInt() != 0) fail("the host ended with status " + std::to_string(run["status"].toInt()));
    if (run["form_closed"].toBool()) fail("the control closed its form");
    for (const QJsonValue v : run["errors"].toArray()) fail("host: " + v.toString().toStdString());
    for (const QJsonValue v : run["dialogs"].toArray()) fail("a message box came up: " + v.toString().toStdString());

    const QString folder = QFileInfo(shotsJson).absolutePath();
    const QJsonArray shots = run["shots"].toArray();
    if (shots.isEmpty()) fail("no screenshot was taken");
    int bestThumbnails = 0;
    for (const QJsonValue v : shots) {
        const QJsonObject shot = v.toObject();
        const std::string name = shot["png"].toString().toStdString();
        const std::string title = shot["series_text"].toString().toStdString();
        const std::string label = name + " (" + title + ")";
        const QImage image(folder + "/" + shot["png"].toString());
        if (image.isNull()) {
            fail(label + ": the picture cannot be read");
            continue;
        }
        const QString status = shot["status"].toString();
        if (status.contains("error", Qt::CaseInsensitive) || status.contains("timed out", Qt::CaseInsensitive))
            fail(label + ": status line \"" + status.toStdString() + "\"");
        // An unsettled window is only noted, because the run shot it after its timeout.
        if (!shot["settled"].toBool()) result.Notes.push_back(label + ": the window had not settled");

        Series kind;
        // With a manifest, a shot of an unknown series fails and is skipped; a known series is
        // marked as shown before its kind is copied.
        if (!study.empty()) {
            auto it = study.find(title);
            if (it == study.end()) {
                fail(label + ": a series the study does not have");
                continue;
            }
            it->second.Shot = true;
            kind = it->second;
        }

        std::vector<std::pair<int, QRect>> visible;
        for (const QJsonValue p : shot["panes"].toArray()) {
            const QJsonObject pane = p.toObject();
            if (pane["visible"].toBool()) visible.emplace_back(pane["pane"].toInt(), RectOf(pane));
        }
        if (visible.empty()) {
            fail(label + ": no visible pane");
            continue;
        }
        // Only an image series of seven or more entries must fill nine visible panes whose corners
        // sit at three distinct x and three distinct y values.
        if (kind.Kind == "image" && kind.Entries >= 7) {
            std::set<int> xs, ys;
            for (const auto& [n, r] : visible) {
                xs.insert(r.x());
                ys.insert(r.y());
            }
            if (visible.size() != 9 || xs.size() != 3 || ys.size() != 3)
                fail(label + ": " + std::to_string(visible.size()) + " panes in " + std::to_string(xs.size()) + " columns and " +
                     std::to_string(ys.size()) + " rows, not a 3 x 3 tiling");
        }
        // Images are judged in the middle of each pane; reports and documents over the whole pane.
        const bool image_series = kind.Kind == "image";
        for (const auto& [n, r] : visible) {
            // Image panes are measured over their middle half, away from overlay text; other kinds
            // over the pane minus a 3-pixel border. Example: a 400 x 300 pane at (0,0) is measured
            // over 200 x 150 at (100,75).
            const QRect area = image_series ? Middle(r) : r.adjusted(3, 3, -3, -3);
            const int spread = LuminanceSpread(image, area);
            if (spread < limits.SpreadFloor)
                fail(label + ": pane " + std::to_string(n) + " is blank (luminance spread " + std::to_string(spread) + ")");
        }
        // Every pair of visible panes is compared by their middles; if fewer than
        // DifferentFraction of the pixels differ, the two panes count as the same picture.
        for (size_t i = 0; i < visible.size(); ++i)
            for (size_t j = i + 1; j < visible.size(); ++j) {
                const QRect a = Middle(visible[i].second), b = Middle(visible[j].second);
                if (DifferentShare(image, a, b) < limits.DifferentFraction)
                    fail(label + ": panes " + std::to_string(visible[i].first) + " and " + std::to_string(visible[j].first) +
                         " look the same");
            }
        int thumbnails = 0;
        // A thumbnail counts when its inside, one pixel in from each edge, is non-blank; the best
        // single shot's count is kept, not a sum.
        for (const QJsonValue t : shot["thumbnails"].toArray())
            if (LuminanceSpread(image, RectOf(t.toObject()).adjusted(1, 1, -1, -1)) >= limits.SpreadFloor) ++thumbnails;
        bestThumbnails = std::max(bestThumbnails, thumbnails);
    }
    // Every manifest series must have been shown, and the best shot needs one non-blank thumbnail
    // per image series; without a manifest, one thumbnail is needed.
    int imageSeries = 0;
    for (const auto& [title, s] : study) {
        if (s.Kind == "image") ++imageSeries;
        if (!s.Shot) fail("series \"" + title + "\" was never shown");
    }
    if (study.empty()) imageSeries = 1;
    if (bestThumbnails < imageSeries)
        fail(std::to_string(bestThumbnails) + " non-uniform thumbnails for " + std::to_string(imageSeries) + " image series");
    return result;
}

}  // namespace vex::host
