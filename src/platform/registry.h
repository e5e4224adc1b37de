// The registry of the original platform, as the Linux convention keeps it:
// one INI file per hive. The current user's "\Software\Korvalis" is
// $XDG_CONFIG_HOME/Korvalis/Korvalis.ini, the machine's the same file under
// the first directory of $XDG_CONFIG_DIRS. A subkey is an INI group
// ("Installation", "Anzeige", "Forms/TFormKonfig"); values of the key itself
// live in [General]. Values are strings.
#pragma once

#include <QMap>
#include <QString>
#include <QStringList>
#include <memory>

namespace zarvo {

// One hive's "\Software\Korvalis" key. An empty subkey means the key itself.
class IRegistryKey {
  public:
    virtual ~IRegistryKey() = default;
    virtual bool ReadString(const QString& subkey, const QString& name, QString& value) const = 0;
    virtual void WriteString(const QString& subkey, const QString& name, const QString& value) = 0;
    virtual bool HasSubkey(const QString& subkey) const = 0;
    // Every value below the subkey, with names relative to it ("a" or
    // "child/a").
    virtual QMap<QString, QString> ReadTree(const QString& subkey) const = 0;
    virtual void DeleteSubkey(const QString& subkey) = 0;
    virtual void Flush() = 0;
    // A human-readable location ("/home/u/.config/Korvalis/Korvalis.ini").
    virtual QString Location() const = 0;

    // Typed reads: an unparsable or missing value yields the default.
    QString ReadText(const QString& subkey, const QString& name, const QString& def = {}) const;
    int ReadInt(const QString& subkey, const QString& name, int def) const;
    bool ReadBool(const QString& subkey, const QString& name, bool def) const;
    void WriteInt(const QString& subkey, const QString& name, int value);
    void WriteBool(const QString& subkey, const QString& name, bool value);
};

// Copies every value of the subkey into the target, then deletes it here.
void MoveSubkey(IRegistryKey& from, IRegistryKey& to, const QString& subkey);

// Backed by an INI file in QSettings' format (see the file comment).
std::unique_ptr<IRegistryKey> OpenIniRegistry(const QString& iniPath);

// Kept in memory only: for tests and for printing what would be stored.
class MemoryRegistryKey final : public IRegistryKey {
  public:
    bool ReadString(const QString& subkey, const QString& name, QString& value) const override;
    void WriteString(const QString& subkey, const QString& name, const QString& value) override;
    bool HasSubkey(const QString& subkey) const override;
    QMap<QString, QString> ReadTree(const QString& subkey) const override;
    void DeleteSubkey(const QString& subkey) override;
    void Flush() override {}
    QString Location() const override { return QStringLiteral("(memory)"); }
    // Full names "subkey/name" in order.
    const QMap<QString, QString>& Values() const { return values_; }

  private:
    QMap<QString, QString> values_;
};

struct RegistryPaths {
    QString user;     // the current user's hive file
    QString machine;  // the local machine's hive file
};
// From XDG_CONFIG_HOME (default ~/.config) and XDG_CONFIG_DIRS (default /etc/xdg).
RegistryPaths DefaultRegistryPaths();

}  // namespace zarvo
