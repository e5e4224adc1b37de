#include "shell/capture/engine.h"

#include <QPointer>
#include <mutex>

#include "platform/error.h"
#include "platform/eventlog.h"
#include "shell/errors/errorreport.h"

namespace zarvo {

TEngineThread::TEngineThread()
    : thread_(new QThread),
      worker_(new QObject),
      pending_(std::make_shared<std::atomic<int>>(0)),
      handoff_(std::make_shared<std::mutex>()) {
    thread_->setObjectName(QStringLiteral("zarvo-engine"));
    worker_->moveToThread(thread_);
    thread_->start();
}

TEngineThread::~TEngineThread() {
    Stop();
    delete worker_;
    delete thread_;
}

void TEngineThread::Post(std::function<void()> work, const QObject* context,
                         std::function<void()> done) {
    if (stopped_) return;
    ++*pending_;
    // The queue hands the work over inside Qt, whose locking a race
    // detector does not see; this lock pair makes the hand-over visible.
    { std::lock_guard lock(*handoff_); }
    QPointer<QObject> ctx(const_cast<QObject*>(context));
    QMetaObject::invokeMethod(
        worker_,
        [this, work = std::move(work), ctx, done = std::move(done)]() mutable {
            { std::lock_guard lock(*handoff_); }
            // Nothing may end the engine thread: a failure of one piece of
            // work is shown in the event log, its error report goes to the
            // error log and the report window, and the next piece runs.
            try {
                if (work) work();
            } catch (const TError& e) {
                LogEvent(e.Message());
                TErrorReporter::Instance().Report(std::current_exception());
            } catch (const std::exception& e) {
                LogEvent(QString::fromLocal8Bit(e.what()));
                TErrorReporter::Instance().Report(std::current_exception());
            } catch (...) {
                LogEvent(QStringLiteral("Unbekannter Fehler"));
                TErrorReporter::Instance().Report(std::current_exception());
            }
            // Counted until the answer has run, so that Pending() covers the
            // whole way there and back.
            { std::lock_guard lock(*handoff_); }
            if (done && ctx)
                QMetaObject::invokeMethod(
                    ctx,
                    [pending = pending_, handoff = handoff_, done = std::move(done)] {
                        { std::lock_guard lock(*handoff); }
                        done();
                        --*pending;
                    },
                    Qt::QueuedConnection);
            else
                --*pending_;
        },
        Qt::QueuedConnection);
}

void TEngineThread::Stop() {
    if (stopped_.exchange(true)) return;
    // Behind everything already posted, so that work handed over before the
    // stop is finished rather than dropped.
    QMetaObject::invokeMethod(
        worker_, [] { QThread::currentThread()->quit(); }, Qt::QueuedConnection);
    thread_->wait();
}

void TJobContext::Log(const QString& text, bool toErrorLog) const {
    LogEvent(text, toErrorLog);
}

}  // namespace zarvo
