// One station, one owner. Whoever drives a station's terminals (its server,
// or a tool such as the command-line terminal initialisation) holds an
// exclusive flock on the station's lock file in the installation,
// ROOT/log/zarvo-S<n>.lock, for as long as it runs. The file names the
// holder: process, host, user, installation root, station, the program and
// the path of its control socket, so that anybody who finds the station
// locked can tell who holds it and how to reach it. A file left by a dead
// holder is simply taken: its lock died with it.
//
// The control socket lives in a folder no other user can create files in
// (see ControlSocketPath); who may ask what over it is decided by the pure
// functions at the end, on the credentials the kernel reports for the
// other end.
#pragma once

#include <sys/types.h>
#include <QByteArray>
#include <QString>
#include <optional>
#include <vector>

namespace zarvo {

// What a lock file says about its holder.
struct TLockHolder {
    qint64 pid = 0;
    QString host;
    QString user;
    uid_t uid = 0;
    QString root;
    int station = 0;
    QString program;  // "zarvo", "zarvoctl terminit"
    QString socket;   // empty: the holder takes no requests
    // Not written: the owner of the file, as the file system reports it.
    uid_t fileUid = 0;
};

QString StationLockPath(const QString& installRoot, int station);

// The holder as this process would write it.
TLockHolder OwnHolder(const QString& installRoot, int station, const QString& program,
                      const QString& socketPath);

QByteArray FormatLockHolder(const TLockHolder& h);
// Empty when the text names no holder (no process id or station).
std::optional<TLockHolder> ParseLockHolder(const QByteArray& text);

// A text from outside as it may be printed: control characters as \xNN.
QString PrintableText(const QString& s);

// A user's name, or the number where the system knows no name.
QString UserName(uid_t uid);
// "Prozess 123, Benutzer zarvo": the user is the file owner's, not what the
// text claims; control characters in the text are never printed.
QString DescribeHolder(const TLockHolder& h);
// The program named in a lock file, printable.
QString HolderProgram(const TLockHolder& h);

class TStationLock {
  public:
    enum class Result { Taken, Held, Failed };

    TStationLock() = default;
    TStationLock(const TStationLock&) = delete;
    TStationLock& operator=(const TStationLock&) = delete;
    ~TStationLock() { Release(); }

    // Takes the lock on `path` for `self`, creating the file (and nothing
    // else) where needed. Held: another process holds it; Holder() says
    // who. A lock that changes hands under our eyes (a holder that is just
    // writing its name, a reader's brief look) is tried again for up to
    // `waitMs`.
    Result Acquire(const QString& path, const TLockHolder& self, int waitMs = 2000);
    void Release();
    bool Holding() const { return fd_ >= 0; }
    const TLockHolder& Holder() const { return holder_; }
    const QString& Error() const { return error_; }

  private:
    int fd_ = -1;
    TLockHolder holder_;
    QString error_;
};

// Reads the holder named in a lock file without taking or creating
// anything. Empty when the file is missing or names nobody.
std::optional<TLockHolder> ReadLockHolder(const QString& path);

// For tools that only look at a station's devices: the holder when the
// station's lock is held right now, without writing anything.
std::optional<TLockHolder> StationLockHolder(const QString& path);

// The control socket of a station's server: a file in the first private
// folder of $RUNTIME_DIRECTORY (the service's), $XDG_RUNTIME_DIR, or
// "zarvo-<uid>" in the temporary directory (created with mode 0700). Each
// is checked before use: a directory, not a symbolic link, owned by this
// user, and writable by nobody else (the temporary one: mode 0700). The
// name carries the station and the installation root. Empty, with the
// reason in `why`, when there is no private place.
QString ControlSocketPath(const QString& installRoot, int station, QString* why);

// Why a folder is not private for `self` (empty when it is). `lstatOk`
// false: it does not exist. `exact`: only the owner may even look in.
QString PrivateDirProblem(bool lstatOk, mode_t mode, uid_t owner, uid_t self, bool exact);

// The other end of a local socket as the kernel reports it.
struct TPeer {
    pid_t pid = 0;
    uid_t uid = 0;
    gid_t gid = 0;
    std::vector<gid_t> groups;  // supplementary groups, where the kernel reports them
};
bool PeerOf(int fd, TPeer& peer);

// What a caller may ask of a server running as serverUid / serverGid:
// the same user and root everything, members of the server's group the
// status, nobody else anything.
enum class TControlRight { None, Status, Full };
TControlRight CallerRight(const TPeer& caller, uid_t serverUid, gid_t serverGid);
bool VerbAllowed(TControlRight right, const QString& verb);

// Whether a client believes the process at the other end of a station's
// socket is the holder the lock file names: the same process as written,
// running as the file's owner; and, for a control command, a server of the
// same user or root, or one the caller may reach as root or as a member
// of the server's group. A second start hands over only to a server of
// the same user or root.
bool ControlServerTrusted(const TPeer& server, const TLockHolder& holder, uid_t self,
                          const std::vector<gid_t>& selfGroups);
bool HandOverTrusted(const TPeer& server, const TLockHolder& holder, uid_t self);

// This process's groups (effective and supplementary).
std::vector<gid_t> OwnGroups();

}  // namespace zarvo
