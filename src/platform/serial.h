// The COM ports of the terminals. ISerialPort is all the terminal protocol
// needs of a port: a read that returns at once with whatever is waiting or
// else waits up to the read time-out for the first byte, a write, and a purge
// of pending input. TSerialPort is the termios port; FakeSerialPort
// (serial_fake.h) plays a terminal on a fake clock for tests. TPortPaths
// turns the installation's "COMn" into a device path.
#pragma once

#include <QByteArray>
#include <QMap>
#include <QString>
#include <cstdint>
#include <memory>

namespace zarvo {

class IRegistryKey;

class ISerialPort {
  public:
    virtual ~ISerialPort() = default;
    // Returns the number of bytes read (0 after the time-out). Never
    // negative: a failed or vanished port reads as silence, and still takes
    // the time-out, so callers that loop on a tick deadline never spin.
    virtual int Read(char* data, int max) = 0;
    // Writes all bytes; false when the port could not take them.
    virtual bool Write(const QByteArray& bytes) = 0;
    // Discards received bytes not yet read; output is left alone.
    virtual void PurgeInput() = 0;
    // The wait for the first byte of a read, in milliseconds.
    virtual int ReadTimeoutMs() const = 0;
    virtual void SetReadTimeoutMs(int ms) = 0;

    // For waiting on many ports at once instead of in a read: the descriptor
    // that polls readable when bytes arrive (or the line hangs up), -1 when
    // there is none.
    virtual int ReadyFd() const { return -1; }
    // A port without a descriptor says instead from which tick bytes wait
    // to be read; -1 when none are due.
    virtual int64_t DueTick() const { return -1; }
    // The device is gone (hung up, removed); it reads as silence meanwhile.
    virtual bool Vanished() const { return false; }
};

// A terminal line opened exclusively: 9600 baud, 8N1, raw (no flow control,
// no character translation, CLOCAL and CREAD). Exclusive against other
// programs by TIOCEXCL (which root ignores), by flock on the device and by a
// UUCP lock file "LCK..name" holding our PID, the convention of the other
// serial programs on this system.
class TSerialPort final : public ISerialPort {
  public:
    // The standing read time-out of a freshly opened port.
    static constexpr int kDefaultReadTimeoutMs = 500;

    // nullptr and a German reason in *error when the device is missing, is
    // not a serial device or is in use.
    static std::unique_ptr<TSerialPort> Open(const QString& path, QString* error);
    ~TSerialPort() override;
    TSerialPort(const TSerialPort&) = delete;
    TSerialPort& operator=(const TSerialPort&) = delete;

    int Read(char* data, int max) override;
    bool Write(const QByteArray& bytes) override;
    void PurgeInput() override;
    int ReadTimeoutMs() const override { return readTimeoutMs_; }
    void SetReadTimeoutMs(int ms) override { readTimeoutMs_ = ms; }
    int ReadyFd() const override { return vanished_ ? -1 : fd_; }

    const QString& Path() const { return path_; }
    // The open descriptor, for the modem-line ioctls of the radio-clock
    // watcher; it stays owned by the port.
    int Fd() const { return fd_; }
    // The device hung up or was removed (a USB adapter pulled out). The port
    // then reads as silence, and every kReopenIntervalMs a read or write
    // tries to open the same path again (a replugged adapter, a restarted
    // simulator behind the same link); its return is logged. Meanwhile it
    // has no ReadyFd(), and the descriptor may differ afterwards.
    bool Vanished() const override { return vanished_; }
    static constexpr int kReopenIntervalMs = 3000;

    // Where the UUCP lock files go ("/var/lock"); tests point it elsewhere.
    // An empty or unwritable directory means no lock file.
    static void SetLockDir(const QString& dir);
    static QString LockDir();

  private:
    TSerialPort(int fd, QString path, QString lockFile);
    void MarkVanished(const char* why);
    void Release();
    // Opens the path again once the interval has passed; true when it is back.
    bool TryReopen();

    int fd_ = -1;
    QString path_;
    QString lockFile_;
    int readTimeoutMs_ = kDefaultReadTimeoutMs;
    bool vanished_ = false;
    int64_t nextReopenMs_ = 0;
};

// The highest COM port number the settings allow (and the terminal list
// tracks).
constexpr int kMaxComPort = 20;

// COMn → device path: an override given on the command line
// ("--port COM3=/dev/ttyUSB0"), else the registry value "COMn" in subkey
// "Ports", else /dev/ttyS<n-1>.
class TPortPaths {
  public:
    static constexpr const char* kRegistrySubkey = "Ports";

    // Takes over the registry's values "COM1".."COM20" (copied, so the
    // registry object need not outlive this).
    void ReadRegistry(const IRegistryKey& key);
    // "COMn=PATH" with n in 1..kMaxComPort; false with a reason otherwise.
    bool AddOverride(const QString& assignment, QString* error);
    QString PathFor(int port) const;

  private:
    QMap<int, QString> registry_;
    QMap<int, QString> overrides_;
};

}  // namespace zarvo
