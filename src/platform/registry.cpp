#include "platform/registry.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <vector>

#include "platform/fields.h"
#include "platform/fileops.h"
#include "platform/inidoc.h"

namespace zarvo {

namespace {
QString FullName(const QString& subkey, const QString& name) {
    return subkey.isEmpty() ? name : subkey + '/' + name;
}

const QString kGeneral = QStringLiteral("General");

bool SamePath(const QString& a, const QString& b) {
    return a.compare(b, Qt::CaseInsensitive) == 0;
}
bool UnderPath(const QString& path, const QString& subkey) {
    return path.size() > subkey.size() + 1 && path.startsWith(subkey + '/', Qt::CaseInsensitive);
}

QByteArray ReadWhole(const QString& path) {
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly)) return {};
    return f.readAll();
}

class IniRegistryKey final : public IRegistryKey {
  public:
    IniRegistryKey(const QString& path, bool readOnly) : path_(path), readOnly_(readOnly) {
        doc_.Load(ReadWhole(path_));
        if (!readOnly_ && NeedsRewrite()) Rewrite();
    }

    bool ReadString(const QString& subkey, const QString& name, QString& value) const override {
        const QString full = FullName(subkey, name);
        for (const Value& v : Values())
            if (SamePath(v.path, full)) {
                value = v.value;
                return true;
            }
        return false;
    }
    void WriteString(const QString& subkey, const QString& name, const QString& value) override {
        pending_.push_back({FullName(subkey, name), value, false});
        Apply(pending_.back());
    }
    bool HasSubkey(const QString& subkey) const override { return !ReadTree(subkey).isEmpty(); }
    QMap<QString, QString> ReadTree(const QString& subkey) const override {
        return TreeOf(Values(), subkey);
    }
    QMap<QString, QString> ReadTreeStored(const QString& subkey) const override {
        TIniDoc stored(TIniDoc::Encoding::Utf8, true);
        stored.Load(ReadWhole(path_));
        return TreeOf(ValuesOf(stored), subkey);
    }
    void DeleteSubkey(const QString& subkey) override {
        pending_.push_back({subkey, {}, true});
        Apply(pending_.back());
    }
    bool Flush() override {
        if (pending_.empty()) return true;
        if (readOnly_) return false;
        // Another program may have written the file since it was read: its
        // values stay, ours are laid over them.
        TFileLock lock(path_ + QStringLiteral(".lck"));
        doc_.Load(ReadWhole(path_));
        for (const Op& op : pending_) Apply(op);
        if (!WriteOut()) return false;
        pending_.clear();
        return true;
    }
    QString Location() const override { return path_; }

  private:
    struct Value {
        QString path;  // "Installation/StationNumber", "Install_Local_Machine"
        QString value;
        QString section, key;  // where it stands in the file
    };
    struct Op {
        QString path;
        QString value;
        bool deleteSubkey;
    };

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
    static std::vector<Value> ValuesOf(const TIniDoc& doc) {
        std::vector<Value> out;
        for (const TIniDoc::Entry& e : doc.Entries()) {
            QString key = e.key;
            key.replace('\\', '/');
            const QString path = FullName(GroupPath(e.section), key);
            bool seen = false;
            for (const Value& v : out) seen = seen || SamePath(v.path, path);
            if (!seen) out.push_back({path, e.value, e.section, e.key});
        }
        return out;
    }
    std::vector<Value> Values() const { return ValuesOf(doc_); }
    static QMap<QString, QString> TreeOf(const std::vector<Value>& values, const QString& subkey) {
        QMap<QString, QString> out;
        for (const Value& v : values) {
            if (subkey.isEmpty()) {
                if (!v.path.contains('/')) out.insert(v.path, v.value);
            } else if (UnderPath(v.path, subkey)) {
                out.insert(v.path.mid(subkey.size() + 1), v.value);
            }
        }
        return out;
    }

    void Apply(const Op& op) {
        const std::vector<Value> values = Values();
        if (op.deleteSubkey) {
            QStringList sections;
            for (const Value& v : values) {
                if (!UnderPath(v.path, op.path)) continue;
                doc_.DeleteKey(v.section, v.key);
                sections << v.section;
            }
            for (const QString& s : sections) doc_.DropSectionIfEmpty(s);
            return;
        }
        for (const Value& v : values)
            if (SamePath(v.path, op.path)) {
                doc_.Write(v.section, v.key, op.value);
                return;
            }
        const qsizetype slash = op.path.lastIndexOf('/');
        doc_.Write(SectionFor(slash < 0 ? QString() : op.path.left(slash)), op.path.mid(slash + 1),
                   op.value);
    }

    // Files of older builds: subkeys as backslashed names inside a group,
    // quotes around values that need none.
    bool NeedsRewrite() const {
        for (const TIniDoc::Entry& e : doc_.Entries())
            if (e.key.contains('\\')) return true;
        return doc_.HasNeedlessQuotes();
    }
    void Rewrite() {
        const std::vector<Value> values = Values();
        TIniDoc fresh(TIniDoc::Encoding::Utf8, true);
        std::swap(doc_, fresh);
        for (const Value& v : values) {
            const qsizetype slash = v.path.lastIndexOf('/');
            doc_.Write(SectionFor(slash < 0 ? QString() : v.path.left(slash)),
                       v.path.mid(slash + 1), v.value);
        }
        if (!WriteOut()) std::swap(doc_, fresh);
    }
    bool WriteOut() {
        const QString dir = QFileInfo(path_).absolutePath();
        if (!QFileInfo(dir).isDir() && !QDir().mkpath(dir)) return false;
        return WriteFileAtomic(path_, doc_.Bytes());
    }

    QString path_;
    bool readOnly_;
    TIniDoc doc_{TIniDoc::Encoding::Utf8, true};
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
    if (!ReadString(subkey, name, text) || !ParseInt(text, v)) return def;
    return v;
}

bool IRegistryKey::ReadBool(const QString& subkey, const QString& name, bool def) const {
    QString text;
    int v = 0;
    if (!ReadString(subkey, name, text) || !ParseInt(text, v)) return def;
    return v != 0;
}

void IRegistryKey::WriteInt(const QString& subkey, const QString& name, int value) {
    WriteString(subkey, name, QString::number(value));
}

void IRegistryKey::WriteBool(const QString& subkey, const QString& name, bool value) {
    WriteString(subkey, name, value ? QStringLiteral("1") : QStringLiteral("0"));
}

bool MoveSubkey(IRegistryKey& from, IRegistryKey& to, const QString& subkey, QString* why) {
    const auto values = from.ReadTree(subkey);
    for (auto it = values.begin(); it != values.end(); ++it) {
        const QString full = subkey + '/' + it.key();
        to.WriteString(full.section('/', 0, -2), full.section('/', -1), it.value());
    }
    QString reason;
    if (!to.Flush())
        reason = to.Location() + QString::fromUtf8(" kann nicht geschrieben werden");
    else if (to.ReadTreeStored(subkey) != values)
        reason = to.Location() + QString::fromUtf8(" enthält nach dem Schreiben andere Werte");
    if (!reason.isEmpty()) {
        // Nothing half-moved stays behind in the target.
        to.DeleteSubkey(subkey);
        to.Flush();
        if (why) *why = reason;
        return false;
    }
    from.DeleteSubkey(subkey);
    from.Flush();
    return true;
}

std::unique_ptr<IRegistryKey> OpenIniRegistry(const QString& iniPath, bool readOnly) {
    return std::make_unique<IniRegistryKey>(iniPath, readOnly);
}

bool MemoryRegistryKey::ReadString(const QString& subkey, const QString& name,
                                   QString& value) const {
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
    QString machine = dirs.section(':', 0, 0);
    if (machine.isEmpty()) machine = QStringLiteral("/etc/xdg");
    return {home + QStringLiteral("/Korvalis/Korvalis.ini"),
            machine + QStringLiteral("/Korvalis/Korvalis.ini")};
}

}  // namespace zarvo
