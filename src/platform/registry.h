// The registry of the original platform, as the Linux convention keeps it:
// one INI file per hive. The current user's "\Software\Korvalis" is
// $XDG_CONFIG_HOME/Korvalis/Korvalis.ini, the machine's the same file under
// the first directory of $XDG_CONFIG_DIRS. A subkey is a group named by its
// path ("[Installation]", "[Forms\FormLogin]"); values of the key itself live
// in [General]. The files are plain INI that an installer can write by hand:
// groups and names compare case-insensitively as in the original registry,
// values are taken literally (a backslash is a backslash), and only one pair
// of double quotes around a value is removed. A name with backslashes in a
// group ("[Forms]" "FormLogin\Left=10") names a value of a deeper subkey, as
// older builds wrote them. Such files, quoted values and comments stay as
// they are: opening never writes, and a write changes only the lines of the
// values it changes. Values are bytes; a byte that is no UTF-8 survives.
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
    // Stores what was written; false when the store cannot be written.
    virtual bool Flush() = 0;
    // A human-readable location ("/home/u/.config/Korvalis/Korvalis.ini").
    virtual QString Location() const = 0;
    // Why the store could not be read (it is then empty and never written);
    // empty when all is well.
    virtual QString Problem() const { return {}; }
    // The values as stored, bytes that are no UTF-8 included.
    virtual QMap<QString, QByteArray> ReadTreeBytes(const QString& subkey) const;
    virtual QMap<QString, QByteArray> ReadTreeStoredBytes(const QString& subkey) const;
    virtual void WriteBytes(const QString& subkey, const QString& name, const QByteArray& value);

    // Typed reads: an unparsable or missing value yields the default.
    QString ReadText(const QString& subkey, const QString& name, const QString& def = {}) const;
    int ReadInt(const QString& subkey, const QString& name, int def) const;
    bool ReadBool(const QString& subkey, const QString& name, bool def) const;
    void WriteInt(const QString& subkey, const QString& name, int value);
    void WriteBool(const QString& subkey, const QString& name, bool value);
};

// Copies every value of the subkey into the target and deletes it here only
// after the target was stored and read back the same. Otherwise the target
// loses what was copied, the source keeps everything, and `why` says why.
bool MoveSubkey(IRegistryKey& from, IRegistryKey& to, const QString& subkey,
                QString* why = nullptr);

// Backed by an INI file (see the file comment). readOnly: nothing is ever
// written. A file that cannot be read (no regular file, too large) gives an
// empty store whose Problem() says why.
std::unique_ptr<IRegistryKey> OpenIniRegistry(const QString& iniPath, bool readOnly = false);

// Kept in memory only: for tests and for printing what would be stored.
class MemoryRegistryKey final : public IRegistryKey {
  public:
    bool ReadString(const QString& subkey, const QString& name, QString& value) const override;
    void WriteString(const QString& subkey, const QString& name, const QString& value) override;
    bool HasSubkey(const QString& subkey) const override;
    QMap<QString, QString> ReadTree(const QString& subkey) const override;
    void DeleteSubkey(const QString& subkey) override;
    bool Flush() override { return true; }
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
