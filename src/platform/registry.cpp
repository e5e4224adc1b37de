#include "platform/registry.h"

#include <QDir>
#include <QSettings>

#include "platform/fields.h"

namespace zarvo {

namespace {
QString FullName(const QString& subkey, const QString& name) {
    // Values of the key itself are QSettings' root keys, which its INI format
    // keeps in [General].
    return subkey.isEmpty() ? name : subkey + '/' + name;
}

class IniRegistryKey final : public IRegistryKey {
  public:
    explicit IniRegistryKey(const QString& path) : settings_(path, QSettings::IniFormat) {}

    bool ReadString(const QString& subkey, const QString& name, QString& value) const override {
        const QVariant v = settings_.value(FullName(subkey, name));
        if (!v.isValid()) return false;
        // A value with a comma reads back as a list in QSettings' format.
        value = v.typeId() == QMetaType::QStringList ? v.toStringList().join(',') : v.toString();
        return true;
    }
    void WriteString(const QString& subkey, const QString& name, const QString& value) override {
        settings_.setValue(FullName(subkey, name), value);
    }
    bool HasSubkey(const QString& subkey) const override {
        return settings_.childGroups().contains(subkey.section('/', 0, 0)) &&
               !ReadTree(subkey).isEmpty();
    }
    QMap<QString, QString> ReadTree(const QString& subkey) const override {
        QMap<QString, QString> out;
        auto& s = const_cast<QSettings&>(settings_);
        s.beginGroup(subkey);
        const QStringList keys = subkey.isEmpty() ? s.childKeys() : s.allKeys();
        for (const QString& k : keys) {
            const QVariant v = s.value(k);
            out.insert(k, v.typeId() == QMetaType::QStringList ? v.toStringList().join(',')
                                                               : v.toString());
        }
        s.endGroup();
        return out;
    }
    void DeleteSubkey(const QString& subkey) override { settings_.remove(subkey); }
    void Flush() override { settings_.sync(); }
    QString Location() const override { return settings_.fileName(); }

  private:
    QSettings settings_;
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

void MoveSubkey(IRegistryKey& from, IRegistryKey& to, const QString& subkey) {
    const auto values = from.ReadTree(subkey);
    for (auto it = values.begin(); it != values.end(); ++it) {
        const QString full = subkey + '/' + it.key();
        to.WriteString(full.section('/', 0, -2), full.section('/', -1), it.value());
    }
    to.Flush();
    from.DeleteSubkey(subkey);
    from.Flush();
}

std::unique_ptr<IRegistryKey> OpenIniRegistry(const QString& iniPath) {
    QDir().mkpath(QFileInfo(iniPath).absolutePath());
    return std::make_unique<IniRegistryKey>(iniPath);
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
