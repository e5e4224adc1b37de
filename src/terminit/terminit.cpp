/*
 * Runs one terminal initialisation from start to finish. Run clears the per-run state, may keep
 * the previous failed log, logs and saves a start line, and loads the change status. It then asks
 * each served terminal for its clock and status, and either reports every terminal unreachable or
 * transfers to each terminal in list order. A failing answer calls Abort, which sets cancel_, and
 * every loop checks that flag before its next step. Settle counts, per changed person, the
 * counting terminals that took him. Transfer clears those marks only when nothing failed. Finish
 * logs any abort, puts back the change status and fills in the result.
 */
#include "terminit/terminit.h"

#include "platform/clock.h"
#include "platform/cp1252.h"
#include "platform/datetime.h"
#include "platform/error.h"
#include "platform/fileops.h"
#include "records/file.h"
#include "records/ministamm.h"
#include "records/zutfiles.h"
#include "settings/konfig.h"
#include "settings/stations.h"
#include "terminal/terminal.h"
#include "terminal/terminallist.h"

namespace zarvo {

namespace {

// Network terminals keep a job-person list and always get everything.
constexpr int kModelWithJobPersons = kModelNimbra;

// A file error's message spans lines ("-Dateifehler", the reason, the
// path); the log keeps one line per event.
QString OneLine(QString text) {
    // CR LF pairs are replaced before the single characters. simplified() then trims both ends and
    // folds each run of whitespace into one space, so "-Dateifehler\r\nreason\r\npath" becomes
    // "-Dateifehler reason path".
    text.replace(QLatin1String("\r\n"), QLatin1String(" "));
    text.replace(QLatin1Char('\r'), QLatin1Char(' '));
    text.replace(QLatin1Char('\n'), QLatin1Char(' '));
    return text.simplified();
}

// A null QChar gives an empty string rather than one holding a NUL character, so the person line
// then shows nothing before the dot.
QString InitialText(QChar c) {
    return c.unicode() == 0 ? QString() : QString(c);
}

}  // namespace

// Copies only the fields the run reads. KeepFailedLog is not taken from the configuration and
// keeps its default of false.
TTermInitSettings TermInitSettingsFrom(const TKonfig& k) {
    TTermInitSettings s;
    s.SettingsDir = k.SettingsDir;
    s.StationDir = k.StationDir;
    s.StationNumber = k.StationNumber;
    s.ServerTermInitAll = k.ServerTermInitAll;
    s.NFilialFormat = k.NFilialFormat;
    s.NFilialPersons = k.NFilialPersons;
    return s;
}

// The negation makes the run due at retryAt itself, with now == retryAt counting as due, and it
// needs only operator<.
bool ChangesOnlyRunDue(bool allInStep, bool hasChanged, TDateTime now, TDateTime retryAt) {
    return allInStep && hasChanged && !(now < retryAt);
}

// For example, 9999 gives 9999, while 10000, 0 and -5 all give 0.
int SendableModel(int32_t model) {
    return model >= 1 && model <= 9999 ? model : 0;
}

TTermInitRun::TTermInitRun(TTerminalList& terminals, TMinistamm& ministamm, TZutModFile& models,
                           TZutPlanFile& plans, TChangeStatus& changes, TTermInitSettings settings,
                           LineSink sink, CancelQuery cancelled)
    : terminals_(terminals),
      ministamm_(ministamm),
      models_(models),
      plans_(plans),
      changes_(changes),
      settings_(std::move(settings)),
      sink_(std::move(sink)),
      cancelled_(std::move(cancelled)) {}

QString TTermInitRun::LogFileName() const {
    return WithSlash(settings_.SettingsDir) + QStringLiteral("TERMINIT.LOG");
}

// Each line is kept in lines_ for SaveLog and also handed to the sink at once, when one was given.
void TTermInitRun::Log(const QString& line) {
    lines_ << line;
    if (sink_) sink_(line);
}

// Rewrites the whole file from lines_ on each call, in CP1252 with CRLF line ends, so the file
// always holds every line logged so far. Without a settings folder nothing is written.
void TTermInitRun::SaveLog() {
    if (settings_.SettingsDir.isEmpty()) return;
    QByteArray bytes;
    for (const QString& l : lines_) bytes += ToCp1252(l) + "\r\n";
    // A log that cannot be written must not stop the transfer.
    WriteFileAtomic(LogFileName(), bytes);
}

// Must run before the new start line is saved, because that save overwrites TERMINIT.LOG.
// trimmed() lets a trailing CRLF pass, and the text is compared in CP1252 because SaveLog writes
// it that way. A log that ended normally is not copied, so it never replaces a kept TERMINIT.BAK.
void TTermInitRun::KeepFailedLog() {
    const QString path = LogFileName();
    QByteArray bytes;
    try {
        bytes = ReadWholeFile(path, FileKind::Text);
    } catch (const TError&) {
        return;  // a log that is no file (or too big) is no failed transfer's log
    }
    if (bytes.trimmed().endsWith(ToCp1252(QString::fromUtf8("Übertragung abgebrochen"))))
        WriteFileAtomic(WithSlash(settings_.SettingsDir) + QStringLiteral("TERMINIT.BAK"), bytes);
}

// The query is asked only while cancel_ is still false. The operator's reason is therefore added
// at most once, and not at all once an Abort has already ended the run.
void TTermInitRun::CheckCancel() {
    if (!cancel_ && cancelled_ && cancelled_()) {
        cancel_ = true;
        reasons_ << QStringLiteral("vom Bediener abgebrochen");
    }
}

QString TTermInitRun::TerminalText(const TTerminal& t) const {
    return QStringLiteral("T%1 %2").arg(t.Number).arg(t.Name);
}

// Setting cancel_ stops every loop at its next check. The reason carries the terminal when one is
// being served, for example "T3 Gate: Übertragungsfehler: CLEAR".
void TTermInitRun::Abort(const QString& line) {
    Log(line);
    cancel_ = true;
    reasons_ << (current_ ? TerminalText(*current_) + QStringLiteral(": ") + line : line);
}

// Sets failed_ rather than cancel_, so later terminals are still served. The run still ends as
// broken off, and no marks are cleared.
void TTermInitRun::NoConnection(TTerminal& t) {
    Log(QStringLiteral("-----Terminal \"") + t.Name + QStringLiteral("\"-----"));
    Log(QStringLiteral("Keine Verbindung"));
    // Why the port is not open: missing, or held by another process.
    const QString prefix = QStringLiteral("COM%1: ").arg(t.Port);
    // The list's last open error is used only when it starts with this terminal's "COMn: " prefix,
    // so a message about another port is not blamed on this one.
    const QString why = terminals_.LastOpenError().startsWith(prefix)
                            ? OneLine(terminals_.LastOpenError())
                            : QString::fromUtf8("COM%1 ist nicht geöffnet").arg(t.Port);
    Log(why);
    failed_ = true;
    ++unreachable_;
    reasons_ << TerminalText(t) + QStringLiteral(": Keine Verbindung, ") + why;
}

TTermInitResult TTermInitRun::Run(bool changesOnlyRequested) {
    // Reset comes first, so a run object used again starts with empty lines, reasons and counters.
    Reset();
    TTermInitResult result;
    if (settings_.KeepFailedLog && !settings_.SettingsDir.isEmpty()) KeepFailedLog();
    // German forms whatever the locale: the log is read beside the other
    // programs' logs.
    Log(QStringLiteral("Terminalinitialisierung ") +
        FormatDateTime(QStringLiteral("dd.mm.yyyy hh:nn:ss"), Clock().Now()));
    // Saved right away, so the file shows a run was started even while a terminal blocks.
    SaveLog();
    // Only a status that was actually loaded is put back by Finish.
    bool loaded = false;
    try {
        changes_.Load();
        loaded = true;
        // Changes-only needs all three: it was requested, the status is not marked complete, and
        // the server setting does not force complete runs.
        result.changesOnly =
            changesOnlyRequested && !changes_.Complete() && !settings_.ServerTermInitAll;
        int wanted = 0;
        const int open = AskTerminals(wanted);
        // With no served terminal at all (wanted == 0), Transfer still runs and logs the mode
        // line. Only "some wanted, none open" takes the no-connection path.
        if (!cancel_ && wanted > 0 && open == 0)
            NoConnectionToAny();
        else if (!cancel_)
            Transfer(result.changesOnly);
    } catch (const TError& e) {
        // A record file the run cannot trust ends it like a transfer error;
        // capture resumes and the window closes as after any cancel.
        const QString line = QString::fromUtf8("Übertragungsfehler ") + OneLine(e.Message());
        // Any TError thrown from Load through Transfer lands here. Abort has just appended the
        // reason, so reasons_.last() is this error, prefixed with the terminal when one was being
        // served.
        Abort(line);
        result.fileError = true;
        result.notice = NoticeOf(e);
        if (errorSink_) errorSink_(reasons_.last());
    }
    // Leaves no pointer to a terminal behind once the run returns.
    current_ = nullptr;
    Finish(result, loaded);
    return result;
}

void TTermInitRun::Reset() {
    lines_.clear();
    settled_.clear();
    toClear_.clear();
    reasons_.clear();
    cancel_ = false;
    failed_ = false;
    current_ = nullptr;
    unreachable_ = 0;
    marksCleared_ = 0;
    served_ = 0;
}

// Needs a non-null, active, non-modem terminal, and, when only_ is set, one with that number.
bool TTermInitRun::Serves(const TTerminal* t) const {
    return t && (only_ == 0 || t->Number == only_) && t->Active() && !t->IsModem;
}

int TTermInitRun::AskTerminals(int& wanted) {
    // The terminals' own features and model, whoever started the run:
    // asked of every terminal the run serves, before anything is sent.
    int open = 0;
    wanted = 0;
    // wanted counts every served terminal and open only the usable ones. The loop stops asking
    // once a cancel arrives.
    for (int i = 0; i < terminals_.Count() && !cancel_; ++i) {
        TTerminal* t = terminals_.TerminalAt(i);
        if (!Serves(t)) continue;
        ++wanted;
        if (!terminals_.IsUsable(*t)) continue;
        ++open;
        CheckCancel();
        // One that does not answer keeps what was known of it; its basic
        // settings decide whether it can be reached.
        if (!cancel_) t->AskTimeAndStatus();
    }
    return open;
}

void TTermInitRun::NoConnectionToAny() {
    // Nothing was transferred, so no mode is claimed.
    for (int i = 0; i < terminals_.Count(); ++i) {
        TTerminal* t = terminals_.TerminalAt(i);
        // Each call sets failed_ and counts one unreachable terminal, so the run ends as broken
        // off.
        if (Serves(t)) NoConnection(*t);
    }
}

void TTermInitRun::Transfer(bool changesOnly) {
    Log(changesOnly ? QString::fromUtf8("nur Änderungen übertragen")
                    : QString::fromUtf8("komplett übertragen"));
    SaveLog();
    // When persons come from the person file, the mini master is rebuilt first, and its messages
    // go into this log.
    if (settings_.NFilialPersons)
        ministamm_.BuildFromPersons(settings_.StationDir,
                                    [this](const QString& line) { Log(line); });
    // Runs after AskTerminals, so counting_ uses the features just reported.
    CountMarkHolders();
    for (int i = 0; i < terminals_.Count(); ++i) {
        CheckCancel();
        if (cancel_) break;
        TTerminal* t = terminals_.TerminalAt(i);
        // Inactive and modem terminals are not filtered out here. ServeTerminal returns for
        // unusable ones and reports no connection only for the active, non-modem ones.
        if (!t || (only_ != 0 && t->Number != only_)) continue;
        current_ = t;
        ServeTerminal(*t, i, changesOnly);
    }
    current_ = nullptr;
    // A mark is counted only when ClearChangedMark reports it cleared.
    if (!cancel_ && !failed_)
        for (const TMiniRec& rec : toClear_)
            if (ministamm_.ClearChangedMark(rec)) ++marksCleared_;
}

void TTermInitRun::CountMarkHolders() {
    // The terminals whose persons the marks stand for: a person's mark is
    // cleared once all of them have him. One that cannot be reached counts
    // too, so it keeps the marks.
    writeMarks_ = only_ == 0 && !settings_.NFilialFormat && !settings_.ServerTermInitAll;
    counting_.assign(static_cast<std::size_t>(terminals_.Count()), false);
    countingTotal_ = 0;
    for (int i = 0; i < terminals_.Count(); ++i) {
        TTerminal* t = terminals_.TerminalAt(i);
        // Usability is not checked, so an unreachable terminal still counts. For example, three
        // active non-modem terminals with kFeatPSt give countingTotal_ 3, and a person must be
        // settled on all three.
        if (t && t->Active() && !t->IsModem && (t->Features() & kFeatPSt)) {
            counting_[static_cast<std::size_t>(i)] = true;
            ++countingTotal_;
        }
    }
}

void TTermInitRun::Finish(TTermInitResult& result, bool loaded) {
    // failed_ alone, from an unreachable terminal, also produces the abort line, so KeepFailedLog
    // will keep this log on the next run.
    if (cancel_ || failed_) {
        Log(QString::fromUtf8("Übertragung abgebrochen"));
        if (errorSink_ && errorAborts_)
            errorSink_(QString::fromUtf8("Terminalinitialisierung: Übertragung abgebrochen (") +
                       reasons_.join(QStringLiteral("; ")) + ')');
        // What was not delivered is tried again at the next check.
        if (loaded) changes_.PutBack();
    }
    SaveLog();
    result.cancelled = cancel_ || failed_;
    result.terminalsServed = served_;
    result.marksCleared = marksCleared_;
    result.unreachable = unreachable_;
}

void TTermInitRun::ServeTerminal(TTerminal& t, int index, bool changesOnly) {
    const QString stamm = WithSlash(settings_.StationDir) + QStringLiteral("STAMM/");
    // The access files are selected for this terminal before the usability check.
    models_.SelectTerminal(settings_.StationNumber, t.Number, stamm);
    plans_.SelectTerminal(settings_.StationNumber, t.Number, stamm);
    ministamm_.SelectStation(settings_.StationNumber);
    // The network model always gets a complete transfer. So does a terminal the change status
    // marks, even in a changes-only run.
    const bool changesHere = changesOnly && t.Model != kModelWithJobPersons &&
                             !changes_.Marked(settings_.StationNumber, t.Number);
    if (!terminals_.IsUsable(t)) {
        if (t.Active() && !t.IsModem) NoConnection(t);
        return;
    }

    Log(QStringLiteral("-----Terminal \"") + t.Name + QStringLiteral("\"-----"));
    ++served_;
    t.ErrorCount = 0;
    Log(QStringLiteral("Grundeinstellungen"));
    // No return is needed here, because Abort set cancel_ and the check two lines below returns.
    if (t.Initialise() != 0) Abort(QStringLiteral("Keine Verbindung"));
    CheckCancel();
    // A terminal without kFeatPSt gets only its basic settings.
    if (cancel_ || !(t.Features() & kFeatPSt)) return;
    // With an empty mini master the terminal is left after its basic settings, without CLEAR or
    // END, and the run does not fail.
    if (ministamm_.PersonCount() == 0) {
        Log(QStringLiteral("Kein Ministamm gefunden"));
        return;
    }
    // CLEAR is sent only for a complete transfer. The same holds for END below.
    if (!changesHere && t.ClearPersons() != 0) {
        Abort(QString::fromUtf8("Übertragungsfehler: CLEAR"));
        return;
    }
    // The count goes to EndPersons and includes persons whose sending failed, but after such a
    // failure cancel_ skips EndPersons.
    const int count = SendPersons(t, index, changesHere);
    if (!cancel_ && t.EndPersons(count) != 0)
        Abort(QString::fromUtf8("Übertragungsfehler: Ende Personen"));
    if (!cancel_ && t.Model == kModelWithJobPersons) SendJobPersons(t);
    if (!cancel_ && (t.Features() & kFeatZut)) {
        SendModels(t, changesHere);
        SendPlans(t, changesHere);
    }
    if (!cancel_ && !changesHere && t.SendEnd() != 0)
        Abort(QString::fromUtf8("Übertragungsfehler: END"));
}

int TTermInitRun::SendPersons(TTerminal& t, int index, bool changesHere) {
    int count = 0;
    bool withCaptions = true;
    // madeUp means terminals know persons by record number and there is no person file, so numbers
    // 1..n stand in for persons.
    const bool madeUp = settings_.NFilialFormat && !settings_.NFilialPersons;
    if (t.BeginPersons() != 0) {
        Abort(QString::fromUtf8("Übertragungsfehler: Beginn Personen"));
        return count;
    }
    const int n = ministamm_.PersonCount();
    TZutPlan plan;
    for (int k = 1; k <= n; ++k) {
        CheckCancel();
        if (cancel_) break;
        TMiniRec rec;
        if (!madeUp) {
            // k counts from 1 while positions count from 0.
            ministamm_.ReadByPosition(rec, k - 1);
        } else {
            // Terminals that know persons only by number: every number
            // is a person.
            rec.SetRecNr(k);
            rec.SetAuswNr(k);
            rec.SetInitial(QChar(' '));
            rec.SetName(QString::asprintf("%4.4d", k));
            rec.SetChanged(true);
            rec.SetUsed(true);
        }
        // An excluded person is sent with '!' in place of his initial.
        const QChar mark = ministamm_.AllowedOnTerminal(rec, t.Number) ? rec.Initial() : QChar('!');
        // Unused persons, and in a changes-only transfer unchanged ones, are settled without being
        // sent.
        if (!rec.Used() || (!rec.Changed() && changesHere)) {
            Settle(rec, index);
            continue;
        }
        plan.Load(plans_, rec.RecNr());
        const int32_t stored = plan.ModelNr();
        const int model = SendableModel(stored);
        // Someone the exclusions keep out of this terminal goes only with
        // an access model that says where he may go.
        if (mark == QChar('!') && model <= 0) {
            Settle(rec, index);
            continue;
        }
        // Only values above 9999 are logged. A stored 0 or a negative number goes out as 0 without
        // a line.
        if (stored > 9999)
            Log(QString::asprintf("%4.4d  ", rec.AuswNr()) +
                QString::fromUtf8("Zutrittsmodell %1 ungültig, ohne Zutrittsmodell übertragen")
                    .arg(stored));
        // Counts every person offered, including one whose send then fails.
        ++count;
        TMiniRec sent = rec;
        sent.SetInitial(mark);
        int r = t.SendPerson(sent, model);
        int planNo = 0;
        // The plan is sent only to terminals with kFeatZut. Its number is the person's record
        // number when a plan is present, and otherwise 0.
        if (r == 0 && (t.Features() & kFeatZut)) {
            planNo = plan.PlanPresent() ? rec.RecNr() : 0;
            r = t.SendPersonPlan(rec.AuswNr(), planNo);
        }
        if (r == 0 && (t.Features() & kFeatIOf)) r = t.SendInfoValues(rec, withCaptions);
        // Captions go only with the first person offered, whether or not that send succeeded.
        withCaptions = false;
        if (r != 0) {
            Abort(QString::asprintf("%4.4d ", rec.AuswNr()) +
                  QString::fromUtf8("Übertragungsfehler %1").arg(r));
            // A failed person is not settled. The next pass of the loop sees cancel_ and stops.
            continue;
        }
        // For example, record 12, badge 345, initial 'M', name "Meyer", model 5 and plan 12 log as
        // "0012  0345   M.Meyer   (M:5 P:12)".
        Log(QString::asprintf("%4.4d  %4.4d   ", rec.RecNr(), rec.AuswNr()) + InitialText(mark) +
            '.' + rec.Name() + QString::asprintf("   (M:%d P:%d)", model, planNo));
        Settle(rec, index);
    }
    return count;
}

void TTermInitRun::Settle(const TMiniRec& rec, int index) {
    // Only changed persons on counting terminals are tracked, and only in runs that write marks.
    if (!writeMarks_ || !rec.Changed() || !counting_[static_cast<std::size_t>(index)]) return;
    auto [it, fresh] = settled_.try_emplace(rec.RecNr());
    Settled& s = it->second;
    if (fresh) s.rec = rec;
    if (!(s.rec == rec)) s.spoiled = true;  // the file changed during the run
    // Because || short-circuits, a spoiled entry is never counted again. For example, with
    // countingTotal_ 2 the first terminal brings the count to 1 and returns, and the second brings
    // it to 2 and queues the record.
    if (s.spoiled || ++s.terminals < countingTotal_) return;
    toClear_.push_back(s.rec);
}

void TTermInitRun::SendJobPersons(TTerminal& t) {
    const QString path = WithSlash(settings_.StationDir) + QStringLiteral("STAMM/AUFTPERS.DAT");
    QByteArray bytes;
    bool exists = false;
    try {
        bytes = ReadWholeFile(path, FileKind::Access, &exists);
    } catch (const TError& e) {
        // Names the file and what stands there (a folder, a FIFO, too big).
        Abort(QString::fromUtf8("Übertragungsfehler ") +
              QString::fromUtf8("Datei kann nicht gelesen werden (%1)").arg(e.Message()));
        return;
    }
    // With no file, the terminal gets no BEGIN and no END for job persons.
    if (!exists) return;
    QList<QByteArray> lines = bytes.split('\n');
    // split always yields at least one element, so last() is valid. A file ending in '\n', or an
    // empty file, loses only that empty tail.
    if (lines.last().isEmpty()) lines.removeLast();  // the last line's end
    int count = 0;
    if (t.BeginJobPersons() != 0) {
        Abort(QString::fromUtf8("Übertragungsfehler: Beginn Auftragspersonen"));
        return;
    }
    for (QByteArray& line : lines) {
        CheckCancel();
        if (cancel_) break;
        ++count;
        while (line.endsWith('\r')) line.chop(1);
        const QString text = FromCp1252(line);
        const int r = t.SendJobPersonLine(text);
        if (r != 0) {
            // Headed by the line's number: it says which line failed.
            Abort(QString::asprintf("%4.4d ", count) +
                  QString::fromUtf8("Übertragungsfehler %1").arg(r));
        } else {
            Log(text);
        }
    }
    if (!cancel_ && t.EndJobPersons(count) != 0)
        Abort(QString::fromUtf8("Übertragungsfehler: Ende Auftragspersonen"));
}

void TTermInitRun::SendModels(TTerminal& t, bool changesHere) {
    // Model records run from 1 to LastRecNo.
    const int n = models_.LastRecNo();
    TZutMod mod;
    for (int j = 1; j <= n; ++j) {
        CheckCancel();
        if (cancel_) break;
        mod.Load(models_, j);
        if (changesHere && !mod.Changed()) continue;
        int16_t table[4][8];
        for (int k = 0; k < 4; ++k)
            for (int i = 0; i < 8; ++i) table[k][i] = mod.Value(k, i);
        // The 4×8 table goes out as two frames, rows 0–1 first and then rows 2–3. A failure on the
        // first frame skips the second.
        int r = t.SendAccessModel(0, j, table[0], table[1]);
        if (r == 0) r = t.SendAccessModel(1, j, table[2], table[3]);
        if (r == 0) {
            Log(QString::fromUtf8("Zutrittsmodell %1 übertragen").arg(j));
        } else {
            Abort(QString::fromUtf8("Zutrittsmodell %1 Fehler").arg(j));
        }
    }
}

void TTermInitRun::SendPlans(TTerminal& t, bool changesHere) {
    const int n = plans_.LastRecNo();
    TZutPlan plan;
    // Plan records start at 0. Record 0 also carries the header, sent only in a complete transfer.
    for (int j = 0; j <= n; ++j) {
        CheckCancel();
        if (cancel_) break;
        plan.Load(plans_, j);
        if (changesHere && !plan.Changed()) continue;
        if (j == 0 && !changesHere && t.SendPlanHeader(plan.Count(), plan.HeaderDate()) != 0) {
            Abort(QString::fromUtf8("Zutrittsplan %1 Fehler").arg(j));
            // After this Abort the next CheckCancel ends the loop.
            continue;
        }
        // Records without plan data are skipped and get no log line.
        if (!plan.PlanPresent()) continue;
        if (t.SendPlan(j, plan.DataLength(), plan.PlanData()) == 0) {
            Log(QString::fromUtf8("Zutrittsplan %1 übertragen").arg(j));
        } else {
            Abort(QString::fromUtf8("Zutrittsplan %1 Fehler").arg(j));
        }
    }
}

}  // namespace zarvo
