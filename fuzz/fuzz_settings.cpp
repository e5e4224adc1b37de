// The settings load: KORVALIS.INI, a waiting KORVALIS.NEU and the user's
// and the machine's registry files, each from a part of the input, loaded
// as the server loads them at start-up (rotation included).
#include "fuzz/fuzz_common.h"
#include "platform/error.h"
#include "platform/registry.h"
#include "settings/konfig.h"

using namespace zarvo;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz::Environment& env = fuzz::Env();
    const QList<QByteArray> parts = fuzz::Parts(fuzz::Bytes(data, size), 4);
    QDir(env.Path() + "DATA232").removeRecursively();
    env.Write("DATA232/KORVALIS.INI", parts[0]);
    if (!parts[1].isEmpty()) env.Write("DATA232/KORVALIS.NEU", parts[1]);
    const QString user = env.Write("reg/user.ini", parts[2]);
    const QString machine = env.Write("reg/machine.ini", parts[3]);
    TKonfigEnv e;
    e.installRoot = env.Path();
    e.programPath = env.Path() + "zarvo";
    e.firstArg = QStringLiteral("S:1");
    e.programVersion = BuildProgramVersion();
    e.userHive = OpenIniRegistry(user);
    e.machineHive = OpenIniRegistry(machine);
    TKonfig::ResetPathWarning();
    TKonfig konfig(e);
    try {
        konfig.Load();
    } catch (const TError&) {
    }
    return 0;
}
