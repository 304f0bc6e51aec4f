#pragma once
// Character-set work of the dataset object: decoding stored values by their Specific Character
// Set and encoding Unicode text into one. Locale-free; UTF-8/UTF-16 conversion is the text
// library's (ViewerPlugin/text/Text.h).

#include <string>
#include <string_view>

namespace vex::dicomlib {

// Decodes raw value bytes stored under `charset` (the whole (0008,0005) value, "\"-separated) to
// UTF-8. `delimiters` are the characters after which ISO 2022 designations return to the default
// (person names: "\^="). False and a reason in `error` when the bytes cannot be decoded.
bool DecodeValue(std::string_view bytes, std::string_view charset, std::string_view delimiters,
                 std::string& utf8, std::string& error);

// Encodes UTF-8 text into `charset`; false when some character cannot be represented there (or
// the term is not known), leaving `encoded` unspecified.
bool EncodeValue(std::string_view utf8, std::string_view charset, std::string& encoded);

}  // namespace vex::dicomlib
