// The access files another program writes, ZMODsstt.DAT (access models)
// and ZPLNsstt.DAT (access plans): any bytes, every record read and every
// value asked for, as the terminal download does.
#include "fuzz/fuzz_common.h"
#include "platform/error.h"
#include "records/zutfiles.h"

using namespace zarvo;

// Each input fills both access files and reads them back through the models and the plans, so any
// bytes either file may hold are tried.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz::Environment& env = fuzz::Env();
    // The input is split at 0x1e into at least two parts: the first becomes the models file, the
    // second the plans file, and any further parts are ignored.
    const QList<QByteArray> parts = fuzz::Parts(fuzz::Bytes(data, size), 2);
    const QString folder = env.Path() + "STAMM/";
    env.Write("STAMM/ZMOD0101.DAT", parts[0]);
    env.Write("STAMM/ZPLN0101.DAT", parts[1]);
    try {
        TZutModFile models(folder);
        models.SelectTerminal(1, 1, folder);
        // One record more than the whole ones is asked for, so a partial or missing record is read
        // too: 2.5 records' worth of bytes gives 2 + 1 = 3, capped at 64.
        const int modelCount = int(parts[0].size() / TZutModFile::kRecordSize) + 1;
        for (int r = 1; r <= std::min(modelCount, 64); ++r) {
            TZutMod m;
            m.Load(models, r);
            m.Changed();
            // Both loops start at -1 so that negative indices are asked for as well.
            for (int t = -1; t <= 4; ++t)
                for (int i = -1; i <= 8; ++i) m.Value(t, i);
        }
        TZutPlanFile plans(folder);
        plans.SelectTerminal(1, 1, folder);
        TZutPlan header;
        // Record 0 of the plans file is read as the header, and only its date is asked for.
        header.Load(plans, 0);
        header.HeaderDate();
        const int planCount = int(parts[1].size() / TZutPlanFile::kRecordSize) + 1;
        for (int r = 1; r <= std::min(planCount, 64); ++r) {
            TZutPlan p;
            p.Load(plans, r);
            p.ModelNr();
            p.Count();
            const int n = p.DataLength();
            // A data length outside 0..kDataSize traps, because the sum loop below would read past
            // PlanData.
            if (n < 0 || n > TZutPlan::kDataSize) __builtin_trap();
            unsigned sum = 0;
            for (int i = 0; i < n; ++i) sum += p.PlanData()[i];
            // The empty asm takes the sum as an input, so the compiler cannot drop the loop that
            // reads every byte.
            asm volatile("" : : "r"(sum));
        }
    } catch (const TError&) {
    }
    // A TError from any load only ends this input.
    return 0;
}
