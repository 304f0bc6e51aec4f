#pragma once
// The identities a page names when it embeds the viewer: the class of the control and its event
// interface. They are the control's fixed GUIDs; the host holds them as a page's markup would.

#include "platform/component/Component.h"

namespace vex::host {

inline constexpr component::GUID kVeXClsid{0x7D1C4A20, 0x5E0B, 0x4C7E, {0x9A, 0x41, 0x3B, 0x6E, 0x12, 0xD5, 0x80, 0x01}};
inline constexpr component::GUID kIVeXEventsIid{0x7D1C4A22, 0x5E0B, 0x4C7E, {0x9A, 0x41, 0x3B, 0x6E, 0x12, 0xD5, 0x80, 0x01}};

}  // namespace vex::host
