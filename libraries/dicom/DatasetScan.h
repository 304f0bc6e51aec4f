#pragma once
// A quick walk over a dataset's bytes before DCMTK parses it. DCMTK reads nested sequences by
// recursion, so a file whose sequences nest thousands of levels deep overflows the stack; the
// walk counts the nesting without recursion and refuses such a file first. It also notices a
// dataset written in implicit VR behind a meta header that names an explicit VR transfer syntax.

#include <cstdint>
#include <string>

namespace vex::dicomlib {

// The same limit as the viewer's own reader.
inline constexpr int kMaxSequenceDepth = 64;

enum class DatasetEncoding { ExplicitLittle, ExplicitBig, ImplicitLittle };

// The encoding that the dataset starting at data[start] is really written in, given the one
// the meta header names (or, without a meta header, the one the first element shows).
DatasetEncoding DetectEncoding(const uint8_t* data, uint64_t size, uint64_t start, DatasetEncoding named,
                               bool hasMetaHeader);

// False, with the reason, when sequences nest deeper than kMaxSequenceDepth. The walk stops
// quietly at anything it cannot follow (a truncated or malformed file): the parse that follows
// reports those.
bool CheckSequenceDepth(const uint8_t* data, uint64_t size, uint64_t start, DatasetEncoding encoding,
                        std::string& error);

}  // namespace vex::dicomlib
