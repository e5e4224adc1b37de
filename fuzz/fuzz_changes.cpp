// CHANGES.DAT, the change status another program writes: any bytes, read
// and asked for every (station, terminal) pair, in and out of range.
#include "fuzz/fuzz_common.h"
#include "records/zutfiles.h"

using namespace zarvo;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz::Environment& env = fuzz::Env();
    env.Write("STAMM/CHANGES.DAT", fuzz::Bytes(data, size));
    TChangeStatus status(env.Path() + "STAMM/");
    status.Load();
    status.HasChanged();
    status.Complete();
    for (int s = -1; s <= TChangeStatus::kStations + 1; ++s)
        for (int t = -1; t <= TChangeStatus::kTerminals + 1; ++t) {
            status.Marked(s, t);
            status.Mark(0, s, t);
            status.Mark(1, s, t);
        }
    return 0;
}
