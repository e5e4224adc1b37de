// The MAP file reader: any text, loaded as line numbers and publics, and
// every lookup on what was read.
#include <limits>

#include "fuzz/fuzz_common.h"
#include "shell/errors/errorreport.h"

using namespace zarvo;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const QByteArray text = fuzz::Bytes(data, size);
    TAddressTables t;
    t.UseDebugInfo = false;
    t.Lines.LoadLineNumbers(text);
    t.Funcs.LoadPublics(text);
    for (const TLineEntry& e : t.Lines.Entries) {
        t.LookupAddress(e.offset);
        // The neighbours, where the offset has them.
        if (e.offset > std::numeric_limits<int32_t>::min()) t.LookupAddress(e.offset - 1);
        if (e.offset < std::numeric_limits<int32_t>::max()) t.LookupAddress(e.offset + 1);
    }
    for (const TFuncEntry& e : t.Funcs.Entries) WithoutParameters(e.name);
    t.LookupAddress(0);
    return 0;
}
