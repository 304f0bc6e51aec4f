#pragma once
// The viewer control as the host makes it, for the benchmarks that drive it offscreen: created
// through its component entry, with the page's puts sent through its dispatch interface.

#include <cstdlib>
#include <span>

#include "ViewerPlugin/control/VeX.h"
#include "ViewerPlugin/control/VeXComponent.h"
#include "host/HostPage.h"

namespace vex::bench {

struct TBenchControl {
    component::TComPtr<component::IUnknown> object{CreateVeXControl()};
    component::TComPtr<component::IDispatch> dispatch;
    TVeX* form = nullptr;

    TBenchControl() {
        if (component::Failed(object->QueryInterface(component::IID_IDispatch, dispatch.put()))) std::abort();
        form = FormOfControl(object.get());
    }
    bool Put(const host::TPage& page) {
        for (const host::TPagePut& put : page.Puts) {
            component::DISPID id = 0;
            const component::TVariant value = host::PutValue(put);
            if (component::Failed(dispatch->GetIDsOfNames(put.Name, id)) ||
                component::Failed(dispatch->Invoke(id, component::TInvokeKind::PropertyPut,
                                                   std::span<const component::TVariant>(&value, 1), nullptr)))
                return false;
        }
        return true;
    }
    void Release() {
        dispatch.reset();
        object.reset();
        form = nullptr;
    }
};

}  // namespace vex::bench
