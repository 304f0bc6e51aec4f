#pragma once
// Structured reports as HTML, rendered by DCMTK's dcmsr as its dsr2html tool does by default.

#include <string>

namespace vex::dicomlib {

bool RenderStructuredReportHtml(const char* fileName, std::string& html, std::string& error);

}  // namespace vex::dicomlib
