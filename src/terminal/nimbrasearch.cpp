/*
 * Finds network modules by UDP and keeps them sorted by address. Search clears the list and sends
 * the firmware and MAC requests. Handle merges each parsed reply into its sender's entry, asks a
 * new sender to answer, and starts a pooled version query on firmware replies. Results return as
 * queued calls on the search's thread, are dropped after a newer Search, and each change emits
 * listChanged.
 */
#include "terminal/nimbrasearch.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <QNetworkDatagram>
#include <algorithm>

#include "platform/cp1252.h"
#include "platform/registry.h"
#include "terminal/termip.h"

namespace zarvo {

namespace {
constexpr uint8_t kAskFirmware = 0xF6;
constexpr uint8_t kAskMac = 0xF4;
constexpr uint8_t kAskAnswer = 0xF8;
constexpr int kFirmwareOffset = 16;
constexpr int kMacOffset = 24;
constexpr int kMacLength = 6;
}  // namespace

QString NimbraSearchAddress(const IRegistryKey& installReg) {
    const QString v = installReg
                          .ReadText(QStringLiteral("Installation"),
                                    QStringLiteral("NimbraSearchAddress"), kDefaultSearchAddress)
                          .trimmed();
    // An empty or blank registry value falls back to the broadcast address.
    return v.isEmpty() ? kDefaultSearchAddress : v;
}

QByteArray DiscoveryRequest(uint8_t code) {
    QByteArray d(4, '\0');
    d[3] = static_cast<char>(code);
    return d;
}

TDiscoveryReply ParseDiscoveryDatagram(const QByteArray& d) {
    TDiscoveryReply r;
    // Anything shorter than four bytes, or not starting with three zero bytes, is Ignored and adds
    // no entry.
    if (d.size() < 4 || d[0] != 0 || d[1] != 0 || d[2] != 0) return r;
    switch (static_cast<uint8_t>(d[3])) {
        case 0xF5: {
            r.kind = TDiscoveryReply::TKind::Firmware;
            // A reply of exactly 16 bytes leaves the firmware empty. Otherwise the text runs to
            // the first zero byte or to the end.
            if (d.size() > kFirmwareOffset) {
                const QByteArray rest = d.mid(kFirmwareOffset);
                const qsizetype end = rest.indexOf('\0');
                r.firmware = FromCp1252(end < 0 ? rest : rest.left(end));
            }
            break;
        }
        case 0xF7: {
            r.kind = TDiscoveryReply::TKind::Mac;
            if (d.size() >= kMacOffset + kMacLength) {
                QStringList parts;
                for (int i = 0; i < kMacLength; ++i)
                    parts << QStringLiteral("%1")
                                 .arg(static_cast<uint8_t>(d[kMacOffset + i]), 2, 16, QChar('0'))
                                 .toUpper();
                r.mac = parts.join(':');
            }
            break;
        }
        case 0xF9:
            r.kind = TDiscoveryReply::TKind::Answer;
            break;
        default:
            break;
    }
    return r;
}

TNimbraItem& TNimbraList::FindOrAdd(const QString& address, bool* added) {
    auto it = std::lower_bound(
        items_.begin(), items_.end(), address,
        [](const TNimbraItem& item, const QString& a) { return item.address < a; });
    if (added) *added = it == items_.end() || it->address != address;
    if (it == items_.end() || it->address != address) {
        TNimbraItem item;
        item.address = address;
        it = items_.insert(it, item);
    }
    return *it;
}

const TNimbraItem* TNimbraList::Find(const QString& address) const {
    // A linear scan that does not rely on the order.
    for (const auto& item : items_)
        if (item.address == address) return &item;
    return nullptr;
}

TNimbraSearch::TNimbraSearch(QObject* parent) : QObject(parent) {
    QueryVersion = [](const QString& address, QString& text) {
        TTermIP ip;
        ip.Host = address;
        return ip.QueryVersion(text);
    };
    // Modules are asked at once, not one after another.
    pool_.setMaxThreadCount(16);
    // Port 0 lets the system pick a port; replies to the requests come back to it and raise
    // readyRead.
    udp_.bind(QHostAddress::AnyIPv4, 0);
    connect(&udp_, &QUdpSocket::readyRead, this, &TNimbraSearch::OnReadyRead);
}

TNimbraSearch::~TNimbraSearch() {
    // Every query is bounded; none may report to a search that is gone.
    pool_.waitForDone();
}

void TNimbraSearch::Search(const QString& target) {
    // Queries still running now belong to an old generation, and their results will be dropped.
    ++generation_;
    list_.Clear();
    emit listChanged();
    const QHostAddress to(target);
    udp_.writeDatagram(DiscoveryRequest(kAskFirmware), to, kDiscoveryPort);
    udp_.writeDatagram(DiscoveryRequest(kAskMac), to, kDiscoveryPort);
}

void TNimbraSearch::WaitForQueries() {
    pool_.waitForDone();
    // Delivers the queued results, which would otherwise wait for an event loop, so Pending() is
    // zero and the versions are in the list on return.
    QCoreApplication::sendPostedEvents(this);
}

void TNimbraSearch::OnReadyRead() {
    while (udp_.hasPendingDatagrams()) {
        const QNetworkDatagram d = udp_.receiveDatagram();
        if (d.isValid()) Handle(d.senderAddress(), d.data());
    }
}

void TNimbraSearch::Handle(const QHostAddress& sender, const QByteArray& datagram) {
    const TDiscoveryReply r = ParseDiscoveryDatagram(datagram);
    if (r.kind == TDiscoveryReply::TKind::Ignored) return;
    bool ok = false;
    const QHostAddress v4(sender.toIPv4Address(&ok));
    const QString address = ok ? v4.toString() : sender.toString();
    bool added = false;
    TNimbraItem& item = list_.FindOrAdd(address, &added);
    // A new module is asked to answer; one that does turns black.
    if (added) udp_.writeDatagram(DiscoveryRequest(kAskAnswer), sender, kDiscoveryPort);
    switch (r.kind) {
        case TDiscoveryReply::TKind::Firmware:
            item.firmware = r.firmware;
            // Every firmware reply, a repeated one too, starts a query.
            AskVersion(address);
            break;
        case TDiscoveryReply::TKind::Mac:
            item.mac = r.mac;
            break;
        case TDiscoveryReply::TKind::Answer:
            item.answered = true;
            break;
        case TDiscoveryReply::TKind::Ignored:
            break;
    }
    emit listChanged();
}

void TNimbraSearch::AskVersion(const QString& address) {
    ++pending_;
    const int generation = generation_;
    // Copied, so replacing QueryVersion later does not affect a query already started.
    auto query = QueryVersion;
    pool_.start([this, query, address, generation] {
        QString text;
        const int r = query(address, text);
        // The destructor waits for this thread, so `this` is alive here;
        // the queued call runs on the search's own thread.
        QMetaObject::invokeMethod(
            this,
            [this, address, text, r, generation] {
                // Counted down before the generation check, so stale answers also leave Pending().
                --pending_;
                if (generation != generation_) return;
                TNimbraItem& item = list_.FindOrAdd(address);
                // Any result other than kIpOk clears the version.
                item.version = r == kIpOk ? text : QString();
                emit listChanged();
            },
            Qt::QueuedConnection);
    });
}

}  // namespace zarvo
