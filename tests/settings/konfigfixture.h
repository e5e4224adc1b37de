// A hand-written installation for the settings dialog's tests: two
// stations, the own one (S1, type 0) with two terminals on COM1, a reader
// on COM2 and a dialled terminal, and a Nimbra station (S2) with one
// terminal.
#pragma once

#include <QByteArray>
#include <memory>

#include "platform/registry.h"
#include "settings/konfig.h"
#include "support/tempdir.h"

namespace zarvo::test {

inline QByteArray InstallationIni(const QByteArray& extraInstallation = {}) {
    return "[Installation]\r\nAuswOffset=0\r\nAufOffset=0\r\nVersionM=1\r\nVersionL=0\r\n"
           "VerwJahreMin=2020\r\nVerwJahreMax=2099\r\n" +
           extraInstallation +
           "[Unbekannt]\r\nSchluessel=bleibt\r\n"
           "[Stations]\r\n"
           "Station_1=T,C:\\Inst\\DATA232\\,00:01,Halle,C:\\Inst\\DATA232\\,0,T\r\n"
           "Station_1A=F,00:30,03:00,00:15\r\n"
           "Station_2=T,192.168.1.50,00:15,Pforte,,6,T\r\n"
           "Station_2A=F,00:30,03:00,00:15\r\n"
           "[Terminals_1]\r\n"
           "Terminal0=KT-420,COM1,A,Eingang,Tor,,6\r\n"
           "Terminal1=KT-420,COM1,B,Lager,,,4\r\n"
           "Terminal2=ZRDX,COM2,A,Leser,Leser,,6\r\n"
           "Terminal3=KT-420,COM9,A,Aussen,,,4,Modem 1,0123456,00:00,12:00,300,10\r\n"
           "[Terminals_2]\r\n"
           "Terminal0=GNX,COM1,A,Hauptleser,,,4\r\n";
}

struct KonfigInstallation {
    explicit KonfigInstallation(const QByteArray& ini = InstallationIni()) {
        dir.Write("DATA232/KORVALIS.INI", ini);
        user->WriteString("Installation", "StationNumber", "1");
    }
    TKonfigEnv Env(const QString& firstArg = {}) const {
        TKonfigEnv env;
        env.installRoot = dir.Path();
        env.programPath = dir.File("bin/zarvo");
        env.firstArg = firstArg;
        env.programVersion = 65536;  // 1.0, as the file records
        env.userHive = user;
        return env;
    }
    std::unique_ptr<TKonfig> Active(const QString& firstArg = {}) const {
        TKonfig::ResetPathWarning();
        auto k = std::make_unique<TKonfig>(Env(firstArg));
        k->Load();
        return k;
    }
    QString SettingsDir() const { return dir.File("DATA232/"); }

    TempDir dir;
    std::shared_ptr<MemoryRegistryKey> user = std::make_shared<MemoryRegistryKey>();
};

}  // namespace zarvo::test
