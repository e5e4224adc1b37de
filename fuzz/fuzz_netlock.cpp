// VKVLUSRS.NET, the installation's network control file: any bytes, read
// as a tool reads it and signed on to as the server does at start-up.
#include "fuzz/fuzz_common.h"
#include "platform/error.h"
#include "records/netlock.h"
#include "records/person.h"

using namespace zarvo;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz::Environment& env = fuzz::Env();
    if (size < 1) return 0;
    const QString file = env.Write("DATA232/VKVLUSRS.NET", fuzz::Bytes(data + 1, size - 1));
    try {
        for (const TNetUserRec& r : TNetLock::ReadAll(file)) (void)r;
    } catch (const TError&) {
    }
    TPerson user;
    TNetLock lock(QStringLiteral("Werk Nord"), env.Path() + "DATA232/");
    lock.Lock(user, data[0] % 64, data[0] >> 6, false);
    return 0;
}
