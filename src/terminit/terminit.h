// The terminal initialisation run: brings every terminal of the station up
// to date with the master data. Per usable terminal, in list order: basic
// settings, then (for terminals that store persons) CLEAR, the persons of
// the mini master with their access model, individual plan and info values,
// the job-person list for network terminals, the access models and plans,
// and END. A changes-only run sends only what is marked as changed and no
// CLEAR or END, except to terminals that need a complete transfer anyway.
//
// The run has no window. It is handed the terminal list, the mini master,
// both access files, the change status and the settings, tells its log
// lines to a sink as they come, and writes them whole to TERMINIT.LOG after
// the start line, after the mode line and at the end. It blocks on the
// terminals; whoever runs it owns them meanwhile (capture does not poll).
//
// Every run first asks each terminal it may reach for its clock and status,
// so the frames follow the terminal's own features and model whoever
// started the run. A terminal whose port is not open gets "Keine
// Verbindung" and fails the run, the others are still served; when none
// can be reached the run fails without a mode line. Any transfer error
// (every answer counts, also the brackets around the persons and END) or a
// record-file error ends the whole run: terminals after it are not touched.
// The cancel flag is looked at between steps, so the run ends after the
// exchange in progress.
//
// Changed marks are written only at the end of a run that failed nowhere,
// for the persons every counting terminal took: the active terminals whose
// last known features include storing persons, reached or not.
#pragma once

#include <QString>
#include <QStringList>
#include <cstdint>
#include <functional>
#include <map>
#include <vector>

#include "platform/datetime.h"
#include "records/minirec.h"

namespace zarvo {

class TChangeStatus;
class TKonfig;
class TMinistamm;
class TTerminal;
class TTerminalList;
class TZutModFile;
class TZutPlanFile;

struct TTermInitSettings {
    QString SettingsDir;  // TERMINIT.LOG goes here
    QString StationDir;   // its "STAMM/" holds the access files and AUFTPERS.DAT
    int32_t StationNumber = 1;
    bool ServerTermInitAll = false;  // every run is complete; marks are never written
    bool NFilialFormat = false;      // terminals know persons by record number
    bool NFilialPersons = false;     // ... built from PERSONEN.DAT
    // An automatic run: the log of a failed run before it is kept as
    // TERMINIT.BAK, so that a retry does not wipe the only trace.
    bool KeepFailedLog = false;
};
TTermInitSettings TermInitSettingsFrom(const TKonfig& konfig);

struct TTermInitResult {
    bool cancelled = false;    // ended with "Übertragung abgebrochen"
    bool fileError = false;    // a record file failed (the run is cancelled too)
    bool changesOnly = false;  // the mode the run chose
    int terminalsServed = 0;   // terminals that got their terminal line
    int marksCleared = 0;      // Changed marks written back
    int unreachable = 0;       // terminals that got "Keine Verbindung"
    // A record file's failure the operator is to see (the person master
    // missing, a failed index rebuild); the opener shows it.
    QString notice;
};

// The capture tick's question: is a changes-only run due? When every usable
// terminal is in step and the change status reports a change, but not
// before `retryAt`: a run that was broken off is tried again later, not on
// every marker check, so a terminal that never answers cannot keep capture
// paused.
bool ChangesOnlyRunDue(bool allInStep, bool hasChanged, TDateTime now, TDateTime retryAt);

// How long a broken-off automatic run waits before it is tried again.
constexpr TDateTime kTermInitRetryDelay = 600 * kSecond;

// The model number that goes out in a person record's four-digit field: a
// number outside 1..9999 would shift the initial and the name, so it goes
// out as 0 (no model).
int SendableModel(int32_t model);

class TTermInitRun {
  public:
    using LineSink = std::function<void(const QString& line)>;
    using CancelQuery = std::function<bool()>;
    // A line for the station's error log.
    using ErrorSink = std::function<void(const QString& text)>;

    // `cancelled` (optional) tells whether the operator asked the run to
    // end; it is asked between steps, on the run's thread.
    TTermInitRun(TTerminalList& terminals, TMinistamm& ministamm, TZutModFile& models,
                 TZutPlanFile& plans, TChangeStatus& changes, TTermInitSettings settings,
                 LineSink sink = {}, CancelQuery cancelled = {});

    // Serves only the terminal with this number (0: all). Such a run leaves
    // the Changed marks alone: the other terminals did not get the persons.
    void SetOnlyTerminal(int number) { only_ = number; }
    // Record-file errors go to `sink`; with `aborts`, also why a run was
    // broken off (an automatic run, which nobody watches).
    void SetErrorLog(ErrorSink sink, bool aborts) {
        errorSink_ = std::move(sink);
        errorAborts_ = aborts;
    }

    // The run. Never throws: record-file errors end it as cancelled.
    TTermInitResult Run(bool changesOnlyRequested);

    const QStringList& Lines() const { return lines_; }
    QString LogFileName() const;

  private:
    void Log(const QString& line);
    void SaveLog();
    void KeepFailedLog();
    // Logs the failure and ends the run after the current step; `current_`
    // names the terminal in the error log.
    void Abort(const QString& line);
    // A terminal the run cannot talk to: logged, and the run fails.
    void NoConnection(TTerminal& t);
    QString TerminalText(const TTerminal& t) const;
    // Where the run lets the operator's cancel through.
    void CheckCancel();
    // The steps of Run.
    void Reset();
    // Asks every terminal the run serves for its clock and status; returns
    // how many could be asked (their ports open), `wanted` how many it serves.
    int AskTerminals(int& wanted);
    void NoConnectionToAny();
    // The mode line, the persons built, and every terminal served.
    void Transfer(bool changesOnly);
    void CountMarkHolders();
    void Finish(TTermInitResult& result, bool loaded);
    // The run serves this terminal (active, no modem, the one asked for).
    bool Serves(const TTerminal* t) const;
    void ServeTerminal(TTerminal& t, int index, bool changesOnly);
    // Returns the number of persons offered.
    int SendPersons(TTerminal& t, int index, bool changesHere);
    void SendJobPersons(TTerminal& t);
    void SendModels(TTerminal& t, bool changesHere);
    void SendPlans(TTerminal& t, bool changesHere);
    // A person's Changed mark is cleared once he is settled (sent or
    // skipped by a rule) on every terminal that counts.
    void Settle(const TMiniRec& rec, int index);

    TTerminalList& terminals_;
    TMinistamm& ministamm_;
    TZutModFile& models_;
    TZutPlanFile& plans_;
    TChangeStatus& changes_;
    TTermInitSettings settings_;
    LineSink sink_;
    CancelQuery cancelled_;
    ErrorSink errorSink_;
    bool errorAborts_ = false;
    int only_ = 0;

    QStringList lines_;
    bool cancel_ = false;
    bool failed_ = false;           // a terminal could not be reached
    TTerminal* current_ = nullptr;  // the terminal being served
    QStringList reasons_;           // why the run failed, for the error log
    int unreachable_ = 0;
    bool writeMarks_ = false;
    std::vector<bool> counting_;  // by list index: usable and storing persons at the start
    int countingTotal_ = 0;
    struct Settled {
        TMiniRec rec;  // as first settled; a different later read spoils it
        int terminals = 0;
        bool spoiled = false;
    };
    std::map<int32_t, Settled> settled_;
    std::vector<TMiniRec> toClear_;  // settled everywhere; cleared if the run succeeds
    int marksCleared_ = 0;
    int served_ = 0;
};

}  // namespace zarvo
