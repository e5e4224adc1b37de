// The search for Nimbra network terminals. Their network modules answer UDP
// datagrams on port 30718: 00 00 00 F6 asks for the module's firmware (reply
// F5), 00 00 00 F4 for its MAC address (reply F7), and 00 00 00 F8 sent to
// one module is answered with F9. Every module found is asked for its
// terminal version over TCP (TTermIP).
//
// The datagrams are parsed by a pure function; TNimbraSearch keeps the list
// and drives the sockets from the event loop of the thread it lives on, and
// asks the versions on a thread pool, so that no socket wait ever blocks
// that thread (the dialog stays responsive while modules are asked).
#pragma once

#include <QByteArray>
#include <QHostAddress>
#include <QObject>
#include <QThreadPool>
#include <QUdpSocket>
#include <functional>
#include <vector>

namespace zarvo {

class IRegistryKey;

inline constexpr uint16_t kDiscoveryPort = 30718;
inline const QString kDefaultSearchAddress = QStringLiteral("255.255.255.255");

// Where the search sends its datagrams: the registry value
// NimbraSearchAddress in [Installation], so a station can search one
// subnet's broadcast address or a single module.
QString NimbraSearchAddress(const IRegistryKey& installReg);

struct TDiscoveryReply {
    enum class TKind { Ignored, Firmware, Mac, Answer };
    TKind kind = TKind::Ignored;
    QString firmware;  // Firmware: the text from offset 16, empty when too short
    QString mac;       // Mac: "00:20:4A:..." from bytes 24..29, empty when too short
};
// Reads only what the datagram holds: a reply too short for its field
// still names its sender, but the field stays empty.
TDiscoveryReply ParseDiscoveryDatagram(const QByteArray& datagram);

QByteArray DiscoveryRequest(uint8_t code);  // 00 00 00 code

struct TNimbraItem {
    QString address;
    QString mac;
    QString firmware;
    QString version;
    bool answered = false;  // answered 00 00 00 F8: drawn black, else red
};

// The found modules, sorted by address text as the list shows them.
class TNimbraList {
  public:
    // The item of `address`; `added` tells whether it is new.
    TNimbraItem& FindOrAdd(const QString& address, bool* added = nullptr);
    const TNimbraItem* Find(const QString& address) const;
    const std::vector<TNimbraItem>& Items() const { return items_; }
    void Clear() { items_.clear(); }

  private:
    std::vector<TNimbraItem> items_;
};

class TNimbraSearch : public QObject {
    Q_OBJECT
  public:
    explicit TNimbraSearch(QObject* parent = nullptr);
    ~TNimbraSearch() override;

    // Empties the list and sends F6 and F4 to `target`.
    void Search(const QString& target);
    const TNimbraList& List() const { return list_; }
    // Version queries not yet answered.
    int Pending() const { return pending_; }
    // Waits for every version query (each is bounded); for the end of a
    // command-line search.
    void WaitForQueries();

    // The version query; replaced by tests. Runs on a pool thread.
    std::function<int(const QString& address, QString& text)> QueryVersion;

  signals:
    void listChanged();

  private:
    void OnReadyRead();
    void Handle(const QHostAddress& sender, const QByteArray& datagram);
    void AskVersion(const QString& address);

    QUdpSocket udp_;
    TNimbraList list_;
    QThreadPool pool_;
    int pending_ = 0;
    // Discards the answers of queries started before the last Search.
    int generation_ = 0;
};

}  // namespace zarvo
