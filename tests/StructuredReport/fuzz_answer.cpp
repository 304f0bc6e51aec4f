// The report service's answers are outside input: the envelope parser, the packet variant and the
// packet reader must take any bytes, and a packet they accept must write and read back the same.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "ViewerPlugin/StructuredReport/RecordSet.h"
#include "ViewerPlugin/StructuredReport/wire/DataPacket.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    vex::report::TSoapMessage message;
    std::string error;
    if (vex::report::ParseSoap(text, message, error))
        for (const auto& [name, value] : message.Values) {
            vex::report::TDataPacket p;
            (void)vex::report::DecodePacketVariant(value, p, error);
        }
    vex::report::TDataPacket packet;
    if (vex::report::ReadPacket(text, packet, error)) {
        vex::report::TDataPacket again;
        if (!vex::report::ReadPacket(vex::report::WritePacket(packet), again, error) || !(again == packet)) std::abort();
        vex::TRecordSet set;
        set.Load(packet);
        (void)set.Merge(packet);
        (void)set.Delta();
    }
    return 0;
}
