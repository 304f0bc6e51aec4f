#pragma once
// A pane set up as the loading will do it: the file's dataset read with its pixel data, the
// header record, the frame table of encapsulated data; then frames shown at 100 %.

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "ViewerPlugin/dicom/DatasetTree.h"
#include "ViewerPlugin/view/image/HeaderReader.h"
#include "ViewerPlugin/view/image/PixelDecoders.h"
#include "ViewerPlugin/view/pane/TdView.h"

namespace vex::test {

class TRenderPane {
public:
    TdView Pane;  // owns its dataset tree

    TRenderPane() {
        Pane.SetPaneBounds(0, 0, 600, 600);
        Pane.FDCMbestFitZoom = false;
        Pane.FDCMzoomPct = 100;
    }
    void Load(const std::string& path) {
        auto hdr = std::make_shared<TdcmHdrObj>();
        hdr->LoadPixelData = true;
        hdr->OwnerView = &Pane;
        hdr->SetFilename(path);
        Pane.FHdrObj = hdr;
        std::string name = path;
        DICOMdata info;
        ReadImageHeader(name, info);
        Pane.FDicomInfo = info;
        Pane.FDCMfilename = path;
        Pane.FImageLoaded = true;
        Pane.FUnloaded = false;
        Pane.PrepareRescale();
        if (info.JPEGLossless || info.JPEGLossy || info.RLECompressed) {
            TImageFile file(path);
            Pane.LoadFrameTable(BuildFrameTable(file, info));
        }
    }
    void Show(int frame = 1) { Pane.DisplayImage(true, false, frame, Pane.FDCMwinWidth, Pane.FDCMwinCenter); }
    // The image follows one of the same series (the window and orientation stay).
    void NextSeriesImage() {
        Pane.FLastSeriesUID = Pane.FDicomInfo.SeriesInstanceUID;
        Pane.FLastSamplesPerPixel = Pane.FDicomInfo.SamplesPerPixel;
    }

    // The picture as shown: grey levels (Indexed8 through its palette, red channel) or RGB bytes.
    std::vector<uint8_t> Shown(int channels = 1) const {
        const TPicture& p = Pane.Image.Picture;
        std::vector<uint8_t> out;
        for (int y = 0; y < p.height; ++y) {
            const uint8_t* row = p.Row(y);
            for (int x = 0; x < p.width; ++x) {
                if (p.format == TPixelFormat::Indexed8) {
                    const TRGB c = p.palette[row[x]];
                    if (channels == 1) out.push_back(c.r);
                    else out.insert(out.end(), {c.r, c.g, c.b});
                } else if (channels == 1) {
                    out.push_back(row[3 * x]);
                } else {
                    out.insert(out.end(), row + 3 * x, row + 3 * x + 3);
                }
            }
        }
        return out;
    }
};

}  // namespace vex::test
