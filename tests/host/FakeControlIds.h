#pragma once
// The class and event interface of the host tests' small control (fake_control.cpp).

#include "platform/component/Component.h"

inline constexpr vex::component::GUID kFakeClsid{0x7E57C0DE, 0x0021, 0x4A00, {0x80, 0, 0, 0, 0, 0, 0, 0x01}};
inline constexpr vex::component::GUID kFakeEventsIid{0x7E57C0DE, 0x0021, 0x4A00, {0x80, 0, 0, 0, 0, 0, 0, 0x02}};
