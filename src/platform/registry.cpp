/*
 * Keeps one registry hive in an INI document. The constructor loads the file once and builds
 * values_, a list of every value with its path and its exact place in the file, plus index_, which
 * maps case-folded paths to positions in that list. Writes and subkey deletions change the
 * document and the list at once, and are also queued in pending_. Flush reloads the file under a
 * lock file, rebuilds the list, replays the queue over the fresh contents and writes the result
 * with WriteFileAtomic. MoveSubkey moves a subkey between two keys, and MemoryRegistryKey keeps
 * the same slash paths in a plain map.
 */
#include "platform/registry.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <vector>

#include "platform/error.h"
#include "platform/fields.h"
#include "platform/fileops.h"
#include "platform/inidoc.h"

namespace zarvo {

namespace {
// An empty subkey means the key itself, so the name stays bare: ("", "Top") gives "Top", and
// ("Forms", "Left") gives "Forms/Left".
QString FullName(const QString& subkey, const QString& name) {
    return subkey.isEmpty() ? name : subkey + '/' + name;
}

const QString kGeneral = QStringLiteral("General");

bool SamePath(const QString& a, const QString& b) {
    return a.compare(b, Qt::CaseInsensitive) == 0;
}
// At least one character must follow the slash, so "Forms" is not under itself and "FormsX/a" is
// not under "Forms". "forms/Left" is under "Forms" because the match ignores case.
bool UnderPath(const QString& path, const QString& subkey) {
    return path.size() > subkey.size() + 1 && path.startsWith(subkey + '/', Qt::CaseInsensitive);
}

// Index keys are case-folded, so "installation/x" and "Installation/X" find the same value.
QString Folded(const QString& path) {
    return path.toCaseFolded();
}

class IniRegistryKey final : public IRegistryKey {
  public:
    IniRegistryKey(const QString& path, bool readOnly) : path_(path), readOnly_(readOnly) {
        // Opening never writes: the file is the installer's, comments and
        // older forms included, and a start may yet end at the
        // single-instance check.
        try {
            // A failed load leaves doc_ empty and problem_ set, and Flush then refuses to write,
            // so an unreadable file is never replaced by an empty one.
            doc_.Load(ReadWholeFile(path_, FileKind::Registry));
        } catch (const TError& e) {
            problem_ = e.Message();
        }
        Index();
    }

    bool ReadString(const QString& subkey, const QString& name, QString& value) const override {
        const auto it = index_.constFind(Folded(FullName(subkey, name)));
        if (it == index_.constEnd()) return false;
        // Bytes that are not UTF-8 are replaced during decoding; the byte methods exist to avoid
        // that loss.
        value = QString::fromUtf8(values_[static_cast<std::size_t>(*it)].raw);
        return true;
    }
    void WriteString(const QString& subkey, const QString& name, const QString& value) override {
        // A value that reads the same keeps its bytes.
        QString now;
        // Nothing is queued in that case either, so a Flush with nothing else pending leaves the
        // file untouched.
        if (ReadString(subkey, name, now) && now == value) return;
        WriteBytes(subkey, name, value.toUtf8());
    }
    void WriteBytes(const QString& subkey, const QString& name, const QByteArray& value) override {
        // The operation is kept as well as applied, so Flush can replay it over a freshly reloaded
        // file.
        pending_.push_back({FullName(subkey, name), value, false});
        Apply(pending_.back());
    }
    bool HasSubkey(const QString& subkey) const override {
        for (const Value& v : values_)
            if (!v.gone && UnderPath(v.path, subkey)) return true;
        return false;
    }
    QMap<QString, QString> ReadTree(const QString& subkey) const override {
        QMap<QString, QString> out;
        const auto bytes = TreeOf(values_, subkey);
        for (auto it = bytes.begin(); it != bytes.end(); ++it)
            out.insert(it.key(), QString::fromUtf8(it.value()));
        return out;
    }
    QMap<QString, QByteArray> ReadTreeBytes(const QString& subkey) const override {
        return TreeOf(values_, subkey);
    }
    QMap<QString, QByteArray> ReadTreeStoredBytes(const QString& subkey) const override {
        // Reads the file on disk and ignores the in-memory state, so MoveSubkey sees what Flush
        // really stored. An unreadable file gives an empty map, which differs from any non-empty
        // copy.
        TIniDoc stored(TIniDoc::Encoding::Utf8, true);
        try {
            stored.Load(ReadWholeFile(path_, FileKind::Registry));
        } catch (const TError&) {
            return {};
        }
        std::vector<Value> values;
        QHash<QString, int> index;
        ValuesOf(stored, values, index);
        return TreeOf(values, subkey);
    }
    void DeleteSubkey(const QString& subkey) override {
        pending_.push_back({subkey, {}, true});
        Apply(pending_.back());
    }
    bool Flush() override {
        // With nothing queued this succeeds even for a read-only or unreadable store.
        if (pending_.empty()) return true;
        // Never over a file that could not be read.
        if (readOnly_ || !problem_.isEmpty()) return false;
        // Another program may have written the file since it was read: its
        // values stay, ours are laid over them.
        TFileLock lock(path_ + QStringLiteral(".lck"));
        try {
            // problem_ is never cleared afterwards, so once a reload fails every later Flush with
            // pending operations returns false.
            doc_.Load(ReadWholeFile(path_, FileKind::Registry));
        } catch (const TError& e) {
            problem_ = e.Message();
            return false;
        }
        Index();
        // Replayed in the order they were made, so a delete followed by a write in the same subkey
        // keeps the new value.
        for (const Op& op : pending_) Apply(op);
        if (!WriteOut()) return false;
        // Cleared only after a successful write, so a failed Flush leaves the operations queued
        // for the next one.
        pending_.clear();
        return true;
    }
    QString Location() const override { return path_; }
    QString Problem() const override { return problem_; }

  private:
    struct Value {
        QString path;  // "Installation/StationNumber", "Install_Local_Machine"
        QByteArray raw;
        QString section, key;  // where it stands in the file
        bool gone = false;
    };
    struct Op {
        QString path;
        QByteArray value;
        bool deleteSubkey;
    };

    // Any spelling of "General" is the key itself, and backslashes become slashes:
    // "[Forms\FormLogin]" gives "Forms/FormLogin".
    static QString GroupPath(const QString& section) {
        if (SamePath(section, kGeneral)) return {};
        QString p = section;
        return p.replace('\\', '/');
    }
    static QString SectionFor(const QString& subkey) {
        if (subkey.isEmpty()) return kGeneral;
        QString s = subkey;
        return s.replace('/', '\\');
    }
    // Every value once, the first in the file counting; linear.
    static void ValuesOf(const TIniDoc& doc, std::vector<Value>& out, QHash<QString, int>& index) {
        out.clear();
        index.clear();
        // Entries arrive in file order, which makes "first in the file" well defined.
        std::vector<TIniDoc::Entry> entries = doc.Entries(false);
        out.reserve(entries.size());
        index.reserve(static_cast<qsizetype>(entries.size()));
        QString section, group;  // the group path, once per section
        bool first = true;
        for (TIniDoc::Entry& e : entries) {
            // The group path is computed only when the section changes, not for every entry.
            if (first || e.section != section) {
                section = e.section;
                group = GroupPath(section);
                first = false;
            }
            QString key = e.key;
            // An old-style name in a group names a deeper value: section "Forms" with key
            // "FormLogin\Left" gives "Forms/FormLogin/Left".
            if (key.contains('\\')) key.replace('\\', '/');
            const QString path = FullName(group, key);
            const QString folded = Folded(path);
            // A later spelling of the same path, such as "[forms\formlogin] Left", gets no entry,
            // so writes and deletes change only the first line.
            if (index.contains(folded)) continue;
            index.insert(folded, static_cast<int>(out.size()));
            // The section and key are kept as spelled in the file, so Apply addresses that exact
            // line. Moving out of e is harmless because entries is a local copy.
            out.push_back({path, std::move(e.bytes), std::move(e.section), std::move(e.key)});
        }
    }
    void Index() { ValuesOf(doc_, values_, index_); }
    static QMap<QString, QByteArray> TreeOf(const std::vector<Value>& values,
                                            const QString& subkey) {
        QMap<QString, QByteArray> out;
        for (const Value& v : values) {
            if (v.gone) continue;
            // An empty subkey yields only the key's own values, not the whole tree. Any other
            // subkey yields every depth below it.
            if (subkey.isEmpty()) {
                if (!v.path.contains('/')) out.insert(v.path, v.raw);
            } else if (UnderPath(v.path, subkey)) {
                // The subkey and its slash are stripped: "Forms/FormLogin/Left" under "Forms"
                // becomes "FormLogin/Left".
                out.insert(v.path.mid(subkey.size() + 1), v.raw);
            }
        }
        return out;
    }

    void Apply(const Op& op) {
        if (op.deleteSubkey) {
            QStringList sections;
            for (Value& v : values_) {
                if (v.gone || !UnderPath(v.path, op.path)) continue;
                // Deleted values stay in values_ and are only marked gone, because index_ holds
                // positions that erasing would shift.
                doc_.DeleteKey(v.section, v.key);
                if (!sections.contains(v.section)) sections << v.section;
                v.gone = true;
                index_.remove(Folded(v.path));
            }
            for (const QString& s : sections) doc_.DropSectionIfEmpty(s);
            return;
        }
        const QString folded = Folded(op.path);
        // An existing value is rewritten under its original section and key, even an old-style
        // "FormLogin\Left" in [Forms].
        if (const auto it = index_.constFind(folded); it != index_.constEnd()) {
            Value& v = values_[static_cast<std::size_t>(*it)];
            doc_.WriteBytes(v.section, v.key, op.value);
            v.raw = op.value;
            return;
        }
        // A new value splits at the last slash: "Forms/FormLogin/Left" goes to section
        // "Forms\FormLogin" with key "Left". For "Top", slash is -1, so the section is General and
        // mid(0) gives "Top".
        const qsizetype slash = op.path.lastIndexOf('/');
        const QString section = SectionFor(slash < 0 ? QString() : op.path.left(slash));
        const QString key = op.path.mid(slash + 1);
        doc_.WriteBytes(section, key, op.value);
        index_.insert(folded, static_cast<int>(values_.size()));
        values_.push_back({op.path, op.value, section, key});
    }

    bool WriteOut() {
        const QString dir = QFileInfo(path_).absolutePath();
        // Creates the directory for a hive file that does not exist yet.
        if (!QFileInfo(dir).isDir() && !QDir().mkpath(dir)) return false;
        return WriteFileAtomic(path_, doc_.Bytes());
    }

    QString path_;
    bool readOnly_;
    QString problem_;
    TIniDoc doc_{TIniDoc::Encoding::Utf8, true};
    std::vector<Value> values_;
    QHash<QString, int> index_;  // folded path -> values_
    std::vector<Op> pending_;
};
}  // namespace

QString IRegistryKey::ReadText(const QString& subkey, const QString& name,
                               const QString& def) const {
    QString v;
    return ReadString(subkey, name, v) ? v : def;
}

int IRegistryKey::ReadInt(const QString& subkey, const QString& name, int def) const {
    QString text;
    int v = def;
    // Both a missing value and text that ParseInt rejects give the default.
    if (!ReadString(subkey, name, text) || !ParseInt(text, v)) return def;
    return v;
}

bool IRegistryKey::ReadBool(const QString& subkey, const QString& name, bool def) const {
    QString text;
    int v = 0;
    // Any nonzero integer is true. Text that ParseInt rejects gives the default, not false.
    if (!ReadString(subkey, name, text) || !ParseInt(text, v)) return def;
    return v != 0;
}

void IRegistryKey::WriteInt(const QString& subkey, const QString& name, int value) {
    WriteString(subkey, name, QString::number(value));
}

void IRegistryKey::WriteBool(const QString& subkey, const QString& name, bool value) {
    WriteString(subkey, name, value ? QStringLiteral("1") : QStringLiteral("0"));
}

QMap<QString, QByteArray> IRegistryKey::ReadTreeBytes(const QString& subkey) const {
    QMap<QString, QByteArray> out;
    const auto tree = ReadTree(subkey);
    // These base byte methods go through UTF-8 strings, so for a key that does not override them
    // (MemoryRegistryKey) bytes that are not UTF-8 are not preserved.
    for (auto it = tree.begin(); it != tree.end(); ++it) out.insert(it.key(), it.value().toUtf8());
    return out;
}

QMap<QString, QByteArray> IRegistryKey::ReadTreeStoredBytes(const QString& subkey) const {
    return ReadTreeBytes(subkey);
}

void IRegistryKey::WriteBytes(const QString& subkey, const QString& name, const QByteArray& value) {
    WriteString(subkey, name, QString::fromUtf8(value));
}

bool MoveSubkey(IRegistryKey& from, IRegistryKey& to, const QString& subkey, QString* why) {
    // As bytes: a value that is no UTF-8 (an older program's name with an
    // umlaut) arrives as it was, and the check below compares bytes.
    const auto values = from.ReadTreeBytes(subkey);
    for (auto it = values.begin(); it != values.end(); ++it) {
        // Splitting the joined path at its last slash puts nested names in the right subkey:
        // "Forms" plus "FormLogin/Left" writes "Left" in "Forms/FormLogin".
        const QString full = subkey + '/' + it.key();
        to.WriteBytes(full.section('/', 0, -2), full.section('/', -1), it.value());
    }
    QString reason;
    // The check compares against a fresh read of the target's file, not its in-memory copy.
    if (!to.Flush())
        reason = to.Location() + QString::fromUtf8(" kann nicht geschrieben werden") +
                 (to.Problem().isEmpty() ? QString() : QStringLiteral(" (") + to.Problem() + ')');
    else if (to.ReadTreeStoredBytes(subkey) != values)
        reason = to.Location() + QString::fromUtf8(" enthält nach dem Schreiben andere Werte");
    if (!reason.isEmpty()) {
        // Nothing half-moved stays behind in the target.
        to.DeleteSubkey(subkey);
        to.Flush();
        if (why) *why = reason;
        return false;
    }
    // The source is cleared only after the target was verified.
    from.DeleteSubkey(subkey);
    if (!from.Flush()) {
        // Both hold the values now; the target is the one read from here on.
        if (why) *why = from.Location() + QString::fromUtf8(" kann nicht geschrieben werden");
    }
    // True with why set means the target holds the values but the source could not be stored
    // without them.
    return true;
}

std::unique_ptr<IRegistryKey> OpenIniRegistry(const QString& iniPath, bool readOnly) {
    return std::make_unique<IniRegistryKey>(iniPath, readOnly);
}

bool MemoryRegistryKey::ReadString(const QString& subkey, const QString& name,
                                   QString& value) const {
    // Unlike the INI key, names here compare case-sensitively.
    const auto it = values_.find(FullName(subkey, name));
    if (it == values_.end()) return false;
    value = *it;
    return true;
}

void MemoryRegistryKey::WriteString(const QString& subkey, const QString& name,
                                    const QString& value) {
    values_.insert(FullName(subkey, name), value);
}

bool MemoryRegistryKey::HasSubkey(const QString& subkey) const {
    return !ReadTree(subkey).isEmpty();
}

QMap<QString, QString> MemoryRegistryKey::ReadTree(const QString& subkey) const {
    QMap<QString, QString> out;
    // The same empty-subkey rule as TreeOf: only names without a slash.
    if (subkey.isEmpty()) {
        for (auto it = values_.begin(); it != values_.end(); ++it)
            if (!it.key().contains('/')) out.insert(it.key(), it.value());
        return out;
    }
    const QString prefix = subkey + '/';
    for (auto it = values_.begin(); it != values_.end(); ++it)
        if (it.key().startsWith(prefix)) out.insert(it.key().mid(prefix.size()), it.value());
    return out;
}

void MemoryRegistryKey::DeleteSubkey(const QString& subkey) {
    const QString prefix = subkey + '/';
    for (auto it = values_.begin(); it != values_.end();)
        it = it.key().startsWith(prefix) ? values_.erase(it) : std::next(it);
}

RegistryPaths DefaultRegistryPaths() {
    QString home = qEnvironmentVariable("XDG_CONFIG_HOME");
    if (home.isEmpty()) home = QDir::homePath() + QStringLiteral("/.config");
    QString dirs = qEnvironmentVariable("XDG_CONFIG_DIRS");
    // Only the first colon-separated entry counts: "/opt/conf:/etc/xdg" gives "/opt/conf".
    QString machine = dirs.section(':', 0, 0);
    if (machine.isEmpty()) machine = QStringLiteral("/etc/xdg");
    return {home + QStringLiteral("/Korvalis/Korvalis.ini"),
            machine + QStringLiteral("/Korvalis/Korvalis.ini")};
}

}  // namespace zarvo
