/*
 * Finds a tag's keyword, VR and VM by binary search in a static table. An unknown or out-of-range
 * tag gets VR UN and VM 1, and its name is set only for odd (private) groups.
 */
#include "ViewerPlugin/dicom/Dictionary.h"

#include <algorithm>

namespace vex {

void DictionaryLookup(int32_t group, int32_t element, std::string& name, std::string& vr, std::string& vm)
{
    if (group % 2 != 0)
        name = "PrivateAttribute";
    vr = "UN";
    vm = "1";
    if (group < 0 || group > 0xFFFF || element < 0 || element > 0xFFFF)
        return;

    // Packs the group into the high 16 bits, so (0x0020,0x000E) becomes 0x0020000E; lower_bound
    // needs the rows to be ordered by this same key.
    const uint32_t key = (static_cast<uint32_t>(group) << 16) | static_cast<uint32_t>(element);
    const detail::DictionaryRow* begin = detail::kDictionaryRows;
    const detail::DictionaryRow* end = begin + detail::kDictionaryRowCount;
    const auto* row = std::lower_bound(begin, end, key, [](const detail::DictionaryRow& r, uint32_t k) {
        return ((static_cast<uint32_t>(r.group) << 16) | r.element) < k;
    });
    if (row == end || row->group != group || row->element != element)
        return;
    name = row->keyword;
    vr = row->vr;
    vm = row->vm;
}

}  // namespace vex
