// An index rebuild on the capture engine's thread: its progress box is
// opened, fed and closed by the window thread, never from the worker.
#include <gtest/gtest.h>
#include <QApplication>
#include <QLabel>
#include <QProgressBar>
#include <QThread>
#include <atomic>
#include <thread>

#include "records/progressform.h"
#include "support/offscreen.h"
#include "support/wait.h"
#include "ui/threadprogress.h"

using namespace zarvo;

namespace {

TEST(ThreadSafeProgress, AWorkersRebuildShowsItsBoxFromTheWindowThread) {
    test::OffscreenApp app;
    TFormProgressDisplay gui;
    TThreadSafeProgress progress(gui, nullptr);
    std::atomic<bool> halfway{false};
    std::atomic<bool> release{false};
    std::atomic<bool> ranOnWorker{false};
    std::thread worker([&] {
        progress.RunLong("Erstelle Index ", 1, 10, [&] {
            ranOnWorker = QThread::currentThread() != qApp->thread();
            progress.ShowProgress(QString(), 5);
            halfway = true;
            EXPECT_TRUE(test::WaitUntil([&] { return release.load(); }, "the test's release"));
            progress.ProgressDone();
        });
    });
    // Whatever fails below, the worker is let go and joined.
    struct Joiner {
        std::atomic<bool>& release;
        std::thread& worker;
        ~Joiner() {
            release = true;
            if (worker.joinable()) worker.join();
        }
    } joiner{release, worker};
    ASSERT_TRUE(test::WaitUntil([&] { return halfway.load(); }, "the worker halfway"));
    QApplication::processEvents();
    TFormProgress* box = progress.Current();
    ASSERT_NE(box, nullptr);
    EXPECT_EQ(box->thread(), qApp->thread());
    EXPECT_TRUE(box->isVisible());
    EXPECT_FALSE(box->isModal());  // the window thread goes on meanwhile
    EXPECT_EQ(box->LblProgress->text(), "Erstelle Index ");
    EXPECT_EQ(box->PercentProgress->value(), 50);
    release = true;
    worker.join();
    EXPECT_TRUE(ranOnWorker);
    QApplication::processEvents();
    EXPECT_EQ(progress.Current(), nullptr);

    // On the window thread it stays the modal window that runs the work.
    bool ran = false;
    progress.RunLong("Erstelle Index ", 1, 1, [&] {
        ran = true;
        progress.ProgressDone();
    });
    EXPECT_TRUE(ran);
}

}  // namespace
