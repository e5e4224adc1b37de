// Exit statuses of the server, for service managers and scripts.
#pragma once

namespace zarvo {

enum ExitCode : int {
    kExitOk = 0,             // ended normally, or handed over to the running server
    kExitNoStation = 1,      // "Keine Station eingerichtet!"
    kExitNoSettings = 2,     // the settings or another global object could not be created
    kExitWrongProgram = 3,   // "Falsch übersetzt." (program file name of the other server kind)
    kExitNoMasterData = 4,   // headless: "Kein Ministamm gefunden!" without ServerAutostart
    kExitStationInUse = 5,   // the station's lock is held by a process that did not take the
                             // hand-over (another user's server, a tool, one that does not answer)
    kExitNoStationLock = 6,  // the station's lock or control socket could not be set up
};

}  // namespace zarvo
