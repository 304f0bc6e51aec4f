#pragma once
// The identities a page names when it embeds the viewer: the class of the control and its event
// interface. They are the control's fixed GUIDs; the host holds them as a page's markup would.

#include "platform/component/Component.h"

namespace vex::host {

inline constexpr component::GUID kVeXClsid{0x3D9B5A61, 0x7C2E, 0x4F18, {0x9A, 0x41, 0x5E, 0x0B, 0x6C, 0x21, 0xD7, 0x01}};
inline constexpr component::GUID kIVeXEventsIid{0x3D9B5A61, 0x7C2E, 0x4F18, {0x9A, 0x41, 0x5E, 0x0B, 0x6C, 0x21, 0xD7, 0x03}};

}  // namespace vex::host
