// The capture engine's thread: the one owner of everything that touches the
// ports, the terminals, the booking writer, the mini master, the access
// files and the change status. The window thread never calls into those
// objects; it hands the engine work and gets the results back as calls on
// its own thread. Work runs one piece after another, in the order it was
// handed over, so a pass, a port rebuild, a settings take-over and a job
// never overlap and none of them sees an object another one frees.
//
// How the server uses it (see TServer):
//   - the capture tick posts one polling pass and finishes the tick when
//     the pass's result comes back;
//   - start, stop, the terminal information, the settings take-over and the
//     port rebuild post their port and file work here;
//   - longer runs (the terminal initialisation, the radio-clock reading, an
//     error report) are jobs: TServer::RunJob below.
#pragma once

#include <QObject>
#include <QString>
#include <QThread>
#include <atomic>
#include <functional>
#include <memory>
#include <mutex>

namespace zarvo {

class TBookings;
class TGlobals;
class TTerminalList;

class TEngineThread {
  public:
    TEngineThread();
    ~TEngineThread();
    TEngineThread(const TEngineThread&) = delete;
    TEngineThread& operator=(const TEngineThread&) = delete;

    // Runs `work` on the engine thread after everything posted before it.
    // `done`, when given, then runs on `context`'s thread (which must run an
    // event loop), unless `context` is gone by then. Work posted after
    // Stop() is dropped, and so is its `done`.
    void Post(std::function<void()> work, const QObject* context = nullptr,
              std::function<void()> done = {});
    // Finishes the work already posted, then ends the thread. Returns at
    // once when called twice.
    void Stop();
    bool Stopped() const { return stopped_; }

    bool IsEngineThread() const { return QThread::currentThread() == thread_; }
    // Pieces of work posted whose work or answer has not yet run.
    int Pending() const { return *pending_; }

  private:
    QThread* thread_;
    QObject* worker_;
    std::shared_ptr<std::atomic<int>> pending_;
    std::shared_ptr<std::mutex> handoff_;
    std::atomic<bool> stopped_{false};
};

// Catches a call from the wrong thread in debug builds: the objects the
// engine owns may only be used from its thread (or before it runs).
#define ZARVO_ASSERT_ENGINE(engine)                                          \
    Q_ASSERT_X((engine).IsEngineThread() || (engine).Stopped(), Q_FUNC_INFO, \
               "engine-owned object used off the engine thread")

// What a job may use while it runs on the engine thread. References stay
// valid for the whole run: no settings take-over, port rebuild or shutdown
// frees them meanwhile (those wait in the engine's queue behind the job).
class TJobContext {
  public:
    TJobContext(TTerminalList& terminals, TGlobals& globals, TBookings* bookings,
                const std::atomic<bool>& cancel)
        : Terminals(terminals), Globals(globals), Bookings(bookings), cancel_(cancel) {}

    TTerminalList& Terminals;
    // The settings (Konfig), the error log, the mini master, the access
    // model and plan files, the change status. CurrentUser is the window's.
    TGlobals& Globals;
    TBookings* Bookings;  // nullptr before the second start-up stage

    // Set by CancelJob (a window's cancel button) and by shutdown; a job
    // looks at it between steps and ends soon after it is set.
    bool Cancelled() const { return cancel_.load(); }
    // A line in the event log (and the error log), shown at once while the
    // job goes on.
    void Log(const QString& text, bool toErrorLog = false) const;

  private:
    const std::atomic<bool>& cancel_;
};

// A longer run on the engine thread with capture paused: no polling pass
// starts while it runs, the terminal check and the marker check wait too.
struct TJob {
    // Status panel 0 while the job runs ("Terminalinit läuft", "Funkuhr
    // wird gelesen").
    QString status;
    // The terminal ports are closed before the run and opened again after
    // it (the radio clock reads a COM port's control lines). A port that
    // does not open again is shown as at start-up.
    bool closePorts = false;
    // What capture does afterwards.
    enum class TRestart {
        // Capture goes on as it was (a run the tick started).
        Keep,
        // Capture stays stopped; the automatic start follows after
        // ServerAutostartTime seconds when capture ran before the job and
        // ServerAutostart is set, else after 600 s (a run the operator
        // started).
        Autostart,
        // As Autostart when capture ran before the job; otherwise a restart
        // pending before the command follows 600 s later, and none stays
        // none (the operator's radio-clock reading).
        AutostartIfRan,
    } restart = TRestart::Keep;
    // Whether capture ran, and a restart was scheduled, before the command
    // that started the job (and its login) paused it.
    bool ranBefore = false;
    bool restartPending = false;
    // The run itself, on the engine thread. Its result is handed to `done`.
    // An exception it lets out is logged (event log and error log) and the
    // result is -1; capture goes on.
    std::function<int(TJobContext&)> run;
    // On the window thread after the run and after the ports are open
    // again, with the run's result; not called when the server shut down
    // meanwhile.
    std::function<void(int result)> done;
};

}  // namespace zarvo
