// A mini master record of 632 bytes in either form (text line or binary),
// as the download and the booking replies read it. A record that decodes
// and may be written must read back as the same person from its text form.
#include "fuzz/fuzz_common.h"
#include "platform/error.h"
#include "records/minirec.h"

using namespace zarvo;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz::Env();
    unsigned char raw[TMiniRec::kSize] = {};
    std::memcpy(raw, data, std::min<size_t>(size, sizeof raw));
    // Short inputs still reach the text form's checks.
    if (size < sizeof raw && size >= 2) {
        raw[sizeof raw - 2] = '\r';
        raw[sizeof raw - 1] = '\n';
    }
    TMiniRec rec;
    try {
        rec = MiniRecFromRaw(raw);
    } catch (const TError&) {
        return 0;
    }
    rec.Name();
    for (int i = 0; i <= TMiniRec::kInfoCount + 1; ++i) {
        rec.InfoCaption(i);
        rec.InfoVal(i);
        rec.InfoFormat(i);
    }
    for (int i = 0; i <= TMiniRec::kExclusionCount + 1; ++i) rec.Exclusion(i);
    AllowedOnTerminal(rec, 1, 1);
    try {
        CheckMiniRecWritable(rec);
    } catch (const TError&) {
        return 0;
    }
    const QByteArray text = MiniRecToText(rec);
    if (text.size() != TMiniRec::kSize) __builtin_trap();
    const TMiniRec again = MiniRecFromRaw(reinterpret_cast<const unsigned char*>(text.constData()));
    if (MiniRecToText(again) != text) __builtin_trap();
    return 0;
}
