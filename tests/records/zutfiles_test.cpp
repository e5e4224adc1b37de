// Access models and plans, the change status, and the person objects.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <QFile>

#include "fixtures.h"
#include "platform/bytes.h"
#include "records/person.h"
#include "records/zutfiles.h"
#include "support/tempdir.h"

namespace zarvo {
namespace {

using test::TempDir;

// SelectTerminal(1, 2, …) gives the two numbers as zero-padded pairs, "0102". A second number of
// 0, as in (12, 0), drops its pair: ZPLN12.DAT.
TEST(AccessFiles, SelectTerminalNamesTheFiles) {
    TempDir dir;
    TZutModFile models(dir.File("STAMM/"));
    TZutPlanFile plans(dir.File("STAMM/"));
    models.SelectTerminal(1, 2, dir.File("STAMM/"));
    plans.SelectTerminal(1, 2, dir.File("STAMM/"));
    EXPECT_EQ(models.BuildPath(0), dir.File("STAMM/ZMOD0102.DAT"));
    EXPECT_EQ(plans.BuildPath(0), dir.File("STAMM/ZPLN0102.DAT"));
    plans.SelectTerminal(12, 0, dir.File("STAMM/"));
    EXPECT_EQ(plans.BuildPath(0), dir.File("STAMM/ZPLN12.DAT"));
    // The plan file does not exist, and LastRecNo then reports -1.
    EXPECT_EQ(plans.LastRecNo(), -1);
}

TEST(AccessFiles, ModelAndPlanFields) {
    TempDir dir;
    // Two 66-byte model records. Byte 0 of record 1 is the changed flag, and one 16-byte group per
    // t starts after a two-byte header.
    QByteArray model(66 * 2, '\0');
    model[66] = 1;
    for (int t = 0; t < 4; ++t)
        PutLE<int16_t>(model.data() + 66 + 2 + 16 * t + 14, int16_t(-100 * (t + 1)));
    dir.Write("STAMM/ZMOD0301.DAT", model);
    TZutModFile models(dir.File("STAMM/"));
    models.SelectTerminal(3, 1, dir.File("STAMM/"));
    // Two records give LastRecNo 1, the number of the highest record rather than the count.
    EXPECT_EQ(models.LastRecNo(), 1);
    TZutMod m;
    m.Load(models, 1);
    EXPECT_TRUE(m.Changed());
    EXPECT_EQ(m.Value(0, 7), -100);
    EXPECT_EQ(m.Value(3, 7), -400);

    struct Case {
        int16_t stored;
        int length;
    };
    // Count returns the stored int16 as it is, while DataLength is held to 0..360: 361 and 32000
    // give 360, and -5 gives 0.
    const Case cases[] = {{0, 0}, {12, 12}, {360, 360}, {361, 360}, {32000, 360}, {-5, 0}};
    for (const Case& c : cases) {
        QByteArray plan(380 * 2, '\0');
        // Plan record 1 begins at byte 380. Byte +2 is the presence flag, +4 the int32 model
        // number, and +16 the int16 count.
        plan[380 + 2] = 1;
        PutLE<int32_t>(plan.data() + 380 + 4, 7);
        PutLE<int16_t>(plan.data() + 380 + 16, c.stored);
        dir.Write("STAMM/ZPLN0301.DAT", plan);
        TZutPlanFile plans(dir.File("STAMM/"));
        plans.SelectTerminal(3, 1, dir.File("STAMM/"));
        TZutPlan p;
        p.Load(plans, 1);
        EXPECT_TRUE(p.PlanPresent());
        EXPECT_EQ(p.ModelNr(), 7);
        EXPECT_EQ(p.Count(), c.stored);
        EXPECT_EQ(p.DataLength(), c.length) << c.stored;
    }
}

TEST(AccessFiles, PlanPastTheEndReadsAsNothing) {
    TempDir dir;
    // Only record 0 is written, but record 3 is read. Every field comes back empty, and LastRecNo
    // is expected to report 3 after that read.
    dir.Write("STAMM/ZPLN0101.DAT", QByteArray(380, '\x01'));
    TZutPlanFile plans(dir.File("STAMM/"));
    plans.SelectTerminal(1, 1, dir.File("STAMM/"));
    TZutPlan p;
    p.Load(plans, 3);
    EXPECT_FALSE(p.Changed());
    EXPECT_FALSE(p.PlanPresent());
    EXPECT_EQ(p.ModelNr(), 0);
    EXPECT_EQ(plans.LastRecNo(), 3);
}

// Sets both the access and the modification time to whole seconds. Flags 0 follow symbolic links.
void SetMTime(const QString& path, qint64 sec) {
    struct timespec t[2] = {{sec, 0}, {sec, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, QFile::encodeName(path).constData(), t, 0), 0);
}

TEST(ChangeStatus, MarksAndCompleteFlag) {
    TempDir dir;
    // 483 bytes: byte 0 is the complete flag, followed by two tables of 15 stations × 16
    // terminals. A pair's byte is at base + 16·(station−1) + (terminal−1), with bases 3 and 243;
    // for example 3 + 16 + 2 = 21.
    QByteArray data(483, '\0');
    data[21] = 1;                  // station 2, terminal 3, first table
    data[243 + 16 * 14 + 15] = 1;  // station 15, terminal 16, second table
    dir.Write("STAMM/CHANGES.DAT", data);
    TChangeStatus cs(dir.File("STAMM/"));
    cs.Load();
    EXPECT_FALSE(cs.Complete());
    EXPECT_TRUE(cs.Marked(2, 3));
    EXPECT_TRUE(cs.Marked(15, 16));
    EXPECT_FALSE(cs.Marked(2, 4));
    // Pairs outside the tables have no mark, whatever lies beyond them.
    EXPECT_FALSE(cs.Marked(16, 1));
    EXPECT_FALSE(cs.Marked(2, 17));
    EXPECT_FALSE(cs.Marked(0, 0));
    EXPECT_FALSE(cs.Marked(-1, 5));

    // Byte 261 is 243 + 18, the same pair in the second table; with byte 21 cleared, a mark in
    // either table is enough.
    data[261] = 1;  // station 2, terminal 3, second table
    data[0] = 1;
    data[21] = 0;
    dir.Write("STAMM/CHANGES.DAT", data);
    cs.Load();
    EXPECT_TRUE(cs.Complete());
    EXPECT_TRUE(cs.Marked(2, 3));

    // A file of the wrong length is ignored as a whole, even though byte 0 is 1 here.
    dir.Write("STAMM/CHANGES.DAT", QByteArray(100, '\x01'));
    cs.Load();
    EXPECT_FALSE(cs.Complete());
    EXPECT_FALSE(cs.Marked(1, 1));
}

// HasChanged compares the file's modification time with the one recorded at the last Load. Asking
// again does not reset it; only Load does.
TEST(ChangeStatus, HasChangedUntilTheNextLoad) {
    TempDir dir;
    TChangeStatus cs(dir.File("STAMM/"));
    EXPECT_FALSE(cs.HasChanged());  // missing
    dir.Write("STAMM/CHANGES.DAT", QByteArray(483, '\0'));
    SetMTime(dir.File("STAMM/CHANGES.DAT"), 1700000000);
    EXPECT_TRUE(cs.HasChanged());  // never loaded: any existing file counts
    cs.Load();
    EXPECT_FALSE(cs.HasChanged());
    // Sixty seconds later than the time recorded by the last Load.
    SetMTime(dir.File("STAMM/CHANGES.DAT"), 1700000060);
    EXPECT_TRUE(cs.HasChanged());
    EXPECT_TRUE(cs.HasChanged());
    cs.Load();
    EXPECT_FALSE(cs.HasChanged());
}

// Every field is filled, including a raw byte, so that a field left out of Assign shows up as a
// default value in b.
TEST(Person, AssignCopiesTheWholePerson) {
    TPerson a;
    a.SetRecNr(-1);
    a.SetRecordNumber(12);
    a.SetName("Erlaubnis");
    a.SetFirstName("Experten");
    a.SetPassword("geheim");
    a.SetAllRights(255);
    a.Raw()[100] = 7;
    TPerson b;
    b.Assign(a);
    EXPECT_EQ(b.RecNr(), -1);
    EXPECT_EQ(b.RecordNumber(), 12);
    EXPECT_EQ(b.Name(), "Erlaubnis");
    EXPECT_EQ(b.FirstName(), "Experten");
    EXPECT_EQ(b.Password(), "geheim");
    EXPECT_EQ(b.Rights(5), 255);
    EXPECT_EQ(b.Raw()[100], 7);
    // The first name starts right after the name's 31 bytes.
    EXPECT_EQ(b.Decoded()[39], 8);
    EXPECT_EQ(b.Decoded()[922], 6);
    EXPECT_EQ(b.Decoded()[933], 255);

    TPerson fresh;
    // The defaults differ: RecNr starts at 0 and RecordNumber at -1.
    EXPECT_EQ(fresh.RecNr(), 0);
    EXPECT_EQ(fresh.RecordNumber(), -1);
    EXPECT_EQ(fresh.Rights(0), 0);
}

TEST(Person, SimplePersonReadsPresenceNameAndInitial) {
    TempDir dir;
    // 100 slots of 2048 bytes. The name is a short string at offset 0 with at most 30 characters,
    // and byte 227 marks the slot as a person.
    QByteArray file(2048 * 100, '\0');
    QByteArray slot(2048, '\0');
    PutShortString(slot.data(), 30, QStringLiteral("Weiß"));
    slot[227] = 0;  // a name, but no person
    file.replace(2048 * 5, 2048, slot);
    slot[227] = 1;
    PutShortString(slot.data() + 31, 1, QString());
    file.replace(2048 * 6, 2048, slot);
    dir.Write("PERSONEN.DAT", file);

    TSimplePerson p(dir.Path());
    p.ReadPerson(5);
    EXPECT_FALSE(p.Present());
    p.ReadPerson(6);
    EXPECT_TRUE(p.Present());
    EXPECT_EQ(p.Name(), QStringLiteral("Weiß"));
    EXPECT_TRUE(p.Initial().isEmpty());

    // Reading slot 150, past the end, is expected to grow the file to 151 slots. Slot 100 is
    // expected to be spaces ending in CR LF, and slot 150 zeros.
    p.ReadPerson(150);
    EXPECT_FALSE(p.Present());
    const QByteArray disk = dir.Read("PERSONEN.DAT");
    ASSERT_EQ(disk.size(), 2048 * 151);
    EXPECT_EQ(disk.mid(2048 * 100, 2048), QByteArray(2046, ' ') + "\r\n");
    EXPECT_EQ(disk.mid(2048 * 150, 2048), QByteArray(2048, '\0'));
}

}  // namespace
}  // namespace zarvo
