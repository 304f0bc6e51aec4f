#include "libraries/dicom/FrameDecoders.h"

#include <csetjmp>
#include <cstdio>

#include <jpeglib.h>

namespace vex::dicomlib {
namespace {

struct JpegFailure {
    jpeg_error_mgr manager;
    std::jmp_buf jump;
    char message[JMSG_LENGTH_MAX];
};

void OnFailure(j_common_ptr cinfo) {
    auto* failure = reinterpret_cast<JpegFailure*>(cinfo->err);
    (*cinfo->err->format_message)(cinfo, failure->message);
    std::longjmp(failure->jump, 1);
}

void OnMessage(j_common_ptr) {}

// What a three-component stream holds, by its markers first and the dataset's word last.
J_COLOR_SPACE ColourSpaceOf(const jpeg_decompress_struct& cinfo, bool ybrHeader) {
    if (cinfo.saw_Adobe_marker) return cinfo.jpeg_color_space;  // set from the marker's transform flag
    if (cinfo.saw_JFIF_marker) return JCS_YCbCr;
    const jpeg_component_info* comp = cinfo.comp_info;
    if (comp[0].component_id == 'R' && comp[1].component_id == 'G' && comp[2].component_id == 'B') return JCS_RGB;
    const bool subsampled = comp[1].h_samp_factor != comp[0].h_samp_factor || comp[1].v_samp_factor != comp[0].v_samp_factor ||
                            comp[2].h_samp_factor != comp[0].h_samp_factor || comp[2].v_samp_factor != comp[0].v_samp_factor;
    if (subsampled) return JCS_YCbCr;
    return ybrHeader ? JCS_YCbCr : JCS_RGB;
}

}  // namespace

bool DecodeJpegLossyFrame(const uint8_t* data, std::size_t size, const FrameLayout& layout, std::string& out,
                          std::string& error) {
    if (data == nullptr || size < 4) {
        error = "JPEG frame too short";
        return false;
    }
    if (layout.bitsAllocated != 8 || (layout.samplesPerPixel != 1 && layout.samplesPerPixel != 3)) {
        error = "Lossy JPEG with " + std::to_string(layout.samplesPerPixel) + " samples of " +
                std::to_string(layout.bitsAllocated) + " bits is not decoded here";
        return false;
    }
    const std::size_t rowBytes = std::size_t{layout.columns} * layout.samplesPerPixel;
    const std::size_t start = out.size();
    // The frame is black until the picture is written into it. Nothing below may own memory
    // across the library's calls: its errors long-jump out of them.
    out.resize(start + rowBytes * layout.rows, '\0');

    jpeg_decompress_struct cinfo;
    JpegFailure failure;
    failure.message[0] = '\0';
    cinfo.err = jpeg_std_error(&failure.manager);
    failure.manager.error_exit = OnFailure;
    failure.manager.output_message = OnMessage;
    if (setjmp(failure.jump)) {
        jpeg_destroy_decompress(&cinfo);
        out.resize(start);
        error = std::string("JPEG decoding failed: ") + failure.message;
        return false;
    }
    jpeg_create_decompress(&cinfo);
    jpeg_mem_src(&cinfo, data, static_cast<unsigned long>(size));
    jpeg_read_header(&cinfo, TRUE);
    if (cinfo.image_width > layout.columns || cinfo.image_height > layout.rows ||
        static_cast<uint32_t>(cinfo.num_components) != layout.samplesPerPixel || cinfo.data_precision != 8) {
        char text[160];
        std::snprintf(text, sizeof text, "JPEG frame of %ux%u pixels with %d components does not fit the dataset's %ux%u",
                      cinfo.image_width, cinfo.image_height, cinfo.num_components, layout.columns, layout.rows);
        jpeg_destroy_decompress(&cinfo);
        out.resize(start);
        error = text;
        return false;
    }
    if (cinfo.num_components == 3) {
        cinfo.jpeg_color_space = ColourSpaceOf(cinfo, layout.ybr);
        cinfo.out_color_space = JCS_RGB;
    } else {
        cinfo.out_color_space = JCS_GRAYSCALE;
    }
    jpeg_start_decompress(&cinfo);
    auto* frame = reinterpret_cast<JSAMPLE*>(out.data() + start);
    while (cinfo.output_scanline < cinfo.output_height) {
        JSAMPROW row = frame + std::size_t{cinfo.output_scanline} * rowBytes;
        jpeg_read_scanlines(&cinfo, &row, 1);
    }
    jpeg_finish_decompress(&cinfo);
    jpeg_destroy_decompress(&cinfo);
    return true;
}

}  // namespace vex::dicomlib
