// A mini master record of 632 bytes in either form (text line or binary),
// as the download and the booking replies read it. A record that decodes
// and may be written keeps its text form from the first trip on.
#include <cstdio>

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
    // The text form trims blanks and control characters around texts, so
    // the first trip may change a binary record; after it the record must
    // keep its form: read, written and read again, it is the same person.
    const QByteArray text = MiniRecToText(rec);
    if (text.size() != TMiniRec::kSize) __builtin_trap();
    TMiniRec once = MiniRecFromRaw(reinterpret_cast<const unsigned char*>(text.constData()));
    // Exclusions outside 1..26 have no text form and are lost.
    for (int i = 1; i <= TMiniRec::kExclusionCount; ++i) {
        const TMiniExclusion e = once.Exclusion(i);
        if (e.station < 1 || e.station > 26 || e.terminal < 1 || e.terminal > 26)
            once.SetExclusion(i, 0, 0);
    }
    const QByteArray again = MiniRecToText(once);
    const TMiniRec twice =
        MiniRecFromRaw(reinterpret_cast<const unsigned char*>(again.constData()));
    if (!(twice == once) || MiniRecToText(twice) != again) {
        const QByteArray a(reinterpret_cast<const char*>(once.Data()), TMiniRec::kSize);
        const QByteArray b(reinterpret_cast<const char*>(twice.Data()), TMiniRec::kSize);
        std::fprintf(stderr, "text form does not keep the record:\n%s\n%s\n%s\n",
                     again.toHex(' ').constData(), a.toHex(' ').constData(),
                     b.toHex(' ').constData());
        __builtin_trap();
    }
    return 0;
}
