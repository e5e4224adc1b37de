// The progress window of the index rebuild, on the offscreen platform.
#include <gtest/gtest.h>
#include <QApplication>
#include <QLabel>
#include <QProgressBar>

#include "platform/error.h"
#include "records/ministamm.h"
#include "records/progressform.h"
#include "support/tempdir.h"

// Fontconfig keeps a cache for the life of the process that LeakSanitizer
// reports as lost; it is the system library's, not ours.
extern "C" const char* __lsan_default_suppressions() {
    return "leak:libfontconfig\n";
}

namespace zarvo {
namespace {

// Creates one QApplication for the whole suite, because widgets such as TFormProgress cannot be
// built without one.
class ProgressTest : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        // argc and argv are static because QApplication keeps references to them for as long as it
        // lives; locals would dangle once SetUpTestSuite returns.
        static int argc = 1;
        static char name[] = "records_ui_tests";
        static char* argv[] = {name, nullptr};
        // The check reuses an application that another suite in the same process already made. The
        // instance is never deleted, so it lasts until the process exits.
        if (!QApplication::instance()) app_ = new QApplication(argc, argv);
    }
    static QApplication* app_;
};
QApplication* ProgressTest::app_ = nullptr;

// The display is the file's own: a mini master given none (headless, a
// tool) rebuilds without a window while another shows one.
TEST_F(ProgressTest, RebuildShowsTheWindowItWasGivenAndClosesIt) {
    test::TempDir dir;
    // Eleven zero blocks of 632 bytes here and five below. The index counts checked later are 10
    // and 4, one fewer than the number of blocks in each case.
    dir.Write("STAMM/MINI01.DAT", QByteArray(632 * 11, '\0'));
    dir.Write("OTHER/MINI01.DAT", QByteArray(632 * 5, '\0'));
    TFormProgressDisplay display;
    QStringList seen;
    int last = -1;
    // Spy passes every call on to the real display and then records what the open form shows. This
    // lets the test see the window while the rebuild is running.
    struct Spy : IProgress {
        TFormProgressDisplay& d;
        QStringList& seen;
        int& last;
        Spy(TFormProgressDisplay& d, QStringList& s, int& l) : d(d), seen(s), last(l) {}
        void RunLong(const QString& c, int f, int t, const std::function<void()>& p) override {
            // The wrapped callback runs inside the real RunLong, so the form exists while it
            // records title, label and size, before the real work p runs.
            d.RunLong(c, f, t, [&] {
                TFormProgress* form = d.Current();
                seen << form->windowTitle() << form->LblProgress->text()
                     << QString::number(form->width()) + "x" + QString::number(form->height());
                p();
            });
        }
        void ShowProgress(const QString& t, int pos) override {
            d.ShowProgress(t, pos);
            // last keeps the percent bar value after every ShowProgress; only the final value,
            // 100, is checked.
            last = d.Current()->PercentProgress->value();
        }
        void ProgressDone() override {
            d.ProgressDone();
            // The percent label is read after ProgressDone, so the form must still be open then;
            // it closes only when RunLong returns.
            seen << d.Current()->LblProzent->text();
        }
    } spy(display, seen, last);
    TMinistamm mini(dir.File("STAMM/"), true, &spy);
    mini.SelectStation(1);
    // Exactly four entries: the window opened once, and ProgressDone was reported once.
    EXPECT_EQ(seen, (QStringList{"Bitte warten", "Erstelle Index ", "291x88", "100 %"}));
    EXPECT_EQ(last, 100);
    EXPECT_EQ(display.Current(), nullptr);
    EXPECT_EQ(mini.Index(0).Count(), 10);

    // No display is passed here. The check that seen still has four entries shows this rebuild
    // never went through the spy.
    TMinistamm headless(dir.File("OTHER/"));
    headless.SelectStation(1);
    EXPECT_EQ(headless.Index(0).Count(), 4);
    EXPECT_EQ(seen.size(), 4);
}

TEST_F(ProgressTest, FailureClosesTheWindowAndPropagates) {
    TFormProgressDisplay display;
    int runs = 0;
    // The range is 1 to 5; position 3 is expected to show as 60 %, that is 3 × 100 / 5.
    EXPECT_THROW(display.RunLong("x", 1, 5,
                                 [&] {
                                     ++runs;
                                     display.ShowProgress("halb", 3);
                                     EXPECT_EQ(display.Current()->LblProgress->text(), "halb");
                                     EXPECT_EQ(display.Current()->LblProzent->text(), "60 %");
                                     // The exception leaves RunLong, so the form must be closed on
                                     // that path as well, not only on normal return.
                                     throw TError("kaputt");
                                 }),
                 TError);
    // The work ran once; a failure is passed on, not retried.
    EXPECT_EQ(runs, 1);
    EXPECT_EQ(display.Current(), nullptr);
}

}  // namespace
}  // namespace zarvo
