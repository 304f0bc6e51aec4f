#pragma once
// The control as a component: the class "VeX" with its dispatch interface IVeX (every property by
// name and DISPID), the outgoing event interface IVeXEvents, and the embedding interface through
// which the host gets the widget and sets its client site. The object owns the form; the host
// reparents the form's widget and releases the object before its own window goes.

#include <memory>
#include <string>

#include "platform/component/Component.h"

namespace vex {

class TVeX;

namespace component_ids {
using vex::component::GUID;
// Fixed GUIDs of our own: the class the pages name, its dispatch and event interfaces, and the
// library.
inline constexpr GUID CLSID_VeX{0x7D1C4A20, 0x5E0B, 0x4C7E, {0x9A, 0x41, 0x3B, 0x6E, 0x12, 0xD5, 0x80, 0x01}};
inline constexpr GUID IID_IVeX{0x7D1C4A21, 0x5E0B, 0x4C7E, {0x9A, 0x41, 0x3B, 0x6E, 0x12, 0xD5, 0x80, 0x01}};
inline constexpr GUID DIID_IVeXEvents{0x7D1C4A22, 0x5E0B, 0x4C7E, {0x9A, 0x41, 0x3B, 0x6E, 0x12, 0xD5, 0x80, 0x01}};
inline constexpr GUID LIBID_VeProj1{0x7D1C4A23, 0x5E0B, 0x4C7E, {0x9A, 0x41, 0x3B, 0x6E, 0x12, 0xD5, 0x80, 0x01}};
}  // namespace component_ids

// Creates a new control with one reference, as its IUnknown. Must run on the UI thread (a
// QApplication exists); that thread is the only one the control answers.
component::IUnknown* CreateVeXControl();

// For tests: the form behind a control made by CreateVeXControl (nullptr for another object).
TVeX* FormOfControl(component::IUnknown* control);

}  // namespace vex
