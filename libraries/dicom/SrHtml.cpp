#include "libraries/dicom/SrHtml.h"

#include <sstream>

#include <dcmtk/config/osconfig.h>
#include <dcmtk/dcmdata/dcfilefo.h>
#include <dcmtk/dcmdata/dcspchrs.h>
#include <dcmtk/dcmsr/dsrdoc.h>

namespace vex::dicomlib {

bool RenderStructuredReportHtml(const char* fileName, std::string& html, std::string& error) {
    if (fileName == nullptr || fileName[0] == '\0') {
        error = "No file name";
        return false;
    }
    DcmFileFormat file;
    OFCondition cond = file.loadFile(fileName, EXS_Unknown, EGL_noChange, DCM_MaxReadLength, ERM_autoDetect);
    if (cond.bad()) {
        error = std::string("Cannot read \"") + fileName + "\": " + cond.text();
        return false;
    }
    // The viewer shows the page as UTF-8; a report in another declared character set (Latin-1
    // names are common) is converted first, so its names do not turn into replacement marks. A set
    // that cannot be converted leaves the values as stored and the page declares that set.
    if (DcmSpecificCharacterSet::isConversionAvailable()) (void)file.convertToUTF8();
    DSRDocument document;
    // A report with one faulty content item is still shown; the item is reported in place.
    cond = document.read(*file.getDataset(), DSRTypes::RF_ignoreContentItemErrors);
    if (cond.bad()) {
        error = std::string("Not a structured report: ") + cond.text();
        return false;
    }
    std::ostringstream out;
    out.imbue(std::locale::classic());
    cond = document.renderHTML(out, DSRTypes::HF_renderDcmtkFootnote);
    if (cond.bad()) {
        error = std::string("Cannot render the report: ") + cond.text();
        return false;
    }
    html = out.str();
    return true;
}

}  // namespace vex::dicomlib
