// The network terminals' TCP exchange against a module stand-in on
// loopback, the search datagrams as pure parsing, and the search itself
// (TNimbraSearch in-process and zarvoctl discover) against stand-ins
// answering from two loopback addresses.
#include <gtest/gtest.h>
#include <QCoreApplication>
#include <QProcess>
#include <QTest>

#include "support/qtprint.h"
#include "support/wait.h"
#include "terminal/modulestandin.h"
#include "terminal/nimbrasearch.h"
#include "terminal/termip.h"

using namespace zarvo;
using test::ModuleReply;
using test::TcpModuleStandIn;
using test::UdpModuleStandIn;

namespace {

// Each int is cut to one char, so values 0 to 255 give exactly those bytes; the tests spell frames
// out byte by byte with it.
QByteArray B(std::initializer_list<int> bytes) {
    QByteArray out;
    for (int b : bytes) out.append(static_cast<char>(b));
    return out;
}

// A port on 127.0.0.1 where nothing listens.
uint16_t ClosedPort() {
    // The probe lives only until the return: its port is read first and then given up with it, so
    // the caller connects to a port nothing listens on.
    TcpModuleStandIn probe(QStringLiteral("127.0.0.1"), 0,
                           [](const QByteArray&) { return QByteArray(); });
    return probe.Port();
}

}  // namespace

TEST(IpFrame, RequestStuffsEscAndCountsTheStuffedChecksum) {
    struct Case {
        const char* legend;
        uint8_t command;
        QByteArray data;
        QByteArray frame;
    };
    // Read from the cases, a request is ESC, 1A, a length, 00, the command, the data and a
    // one-byte sum of everything after the first ESC. The length is 3 plus the unstuffed data
    // count, so one data byte gives 04.
    const Case cases[] = {
        // 1A + 03 + 00 + 56 = 0x73
        {"version query", 0x56, {}, B({0x1B, 0x1A, 0x03, 0x00, 0x56, 0x73})},
        // 1A + 04 + 00 + 51 + 01 = 0x70
        {"beep", 0x51, B({0x01}), B({0x1B, 0x1A, 0x04, 0x00, 0x51, 0x01, 0x70})},
        // the length counts one ESC, the checksum both: 1A+04+00+51+1B+1B = 0xA5
        {"ESC in the data", 0x51, B({0x1B}), B({0x1B, 0x1A, 0x04, 0x00, 0x51, 0x1B, 0x1B, 0xA5})},
        // 1A + 04 + 00 + 51 + AC = 0x11B → 0x1B, sent twice
        {"checksum ESC", 0x51, B({0xAC}), B({0x1B, 0x1A, 0x04, 0x00, 0x51, 0xAC, 0x1B, 0x1B})},
    };
    // The legend names the case that failed.
    for (const Case& c : cases) EXPECT_EQ(BuildIpRequest(c.command, c.data), c.frame) << c.legend;
}

TEST(IpFrame, ReplyReaderFindsTheHeaderAndUnstuffs) {
    using S = TIpReplyReader::TState;
    struct Case {
        const char* legend;
        QByteArray bytes;
        S state;
        bool verified;
        QByteArray data;
    };
    // A reply is read as ESC, 00, length, 1A, command, data and sum, as the "length 3" case spells
    // out.
    const QByteArray v = ModuleReply(0x56, "xV2.10");
    QByteArray badSum = v;
    // Only the last byte changes, so the data still arrives as "xV2.10" but Verified turns false.
    badSum[badSum.size() - 1] = static_cast<char>(badSum.back() + 1);
    // A reply for another command, or one with length 3 or less, leaves the reader waiting for a
    // header. Four hundred bytes without any header give up as Garbage.
    const Case cases[] = {
        {"plain", v, S::Complete, true, "xV2.10"},
        {"noise before the header", B({0x00, 0x1B, 0x00, 0x41}) + v, S::Complete, true, "xV2.10"},
        {"doubled ESC in the data", ModuleReply(0x56, B({0x01, 0x1B, 0x02})), S::Complete, true,
         B({0x01, 0x1B, 0x02})},
        {"checksum ESC", ModuleReply(0x56, B({0xA7})), S::Complete, true, B({0xA7})},
        {"wrong checksum", badSum, S::Complete, false, "xV2.10"},
        {"other command: never a header", ModuleReply(0x51, "xV"), S::Header, false, {}},
        {"length 3: no data, never a header",
         B({0x1B, 0x00, 0x03, 0x1A, 0x56, 0x73}),
         S::Header,
         false,
         {}},
        {"endless noise", QByteArray(400, 'N'), S::Garbage, false, {}},
    };
    for (const Case& c : cases) {
        // Each case gets a fresh reader expecting 0x56. It is fed one byte at a time, as a socket
        // might deliver them.
        TIpReplyReader r(0x56);
        for (char b : c.bytes) r.Feed(static_cast<uint8_t>(b));
        EXPECT_EQ(r.State(), c.state) << c.legend;
        EXPECT_EQ(r.Verified(), c.verified) << c.legend;
        EXPECT_EQ(r.Data(), c.data) << c.legend;
    }
    // The checksum case really ends in ESC: 04 + 1A + 56 + A7 = 0x11B.
    EXPECT_EQ(ModuleReply(0x56, B({0xA7})).right(2), B({0x1B, 0x1B}));
}

TEST(TermIp, ExchangeOverLoopback) {
    TcpModuleStandIn module(QStringLiteral("127.0.0.1"), 0, [](const QByteArray& req) {
        // The command sits at index 4 (ESC, 1A, length, 00, command); a request shorter than five
        // bytes reads as command 0.
        const auto cmd = static_cast<uint8_t>(req.size() > 4 ? req[4] : 0);
        // The data holds one ESC, which the module doubles on the wire and the reader must turn
        // back into one.
        if (cmd == kIpCmdVersion) return ModuleReply(cmd, B({'x', 0x1B, 'V', '3'}));
        if (cmd == kIpCmdBeep) return ModuleReply(0x52, "wrong command");  // never recognised
        return ModuleReply(cmd, "ok");
    });
    ASSERT_TRUE(module.Ok());
    TTermIP ip;
    ip.Host = QStringLiteral("127.0.0.1");
    // The module's port is only known once it listens, so the terminal takes it from there.
    ip.Port = module.Port();

    QString text;
    EXPECT_EQ(ip.QueryVersion(text), kIpOk);
    EXPECT_EQ(text, QString(QChar(0x1B)) + "V3");  // one ESC, the first data byte cut

    QByteArray reply;
    EXPECT_EQ(ip.Exchange(0x70, B({0x1B, 0x05}), reply, 500, 0), kIpOk);
    EXPECT_EQ(reply, "ok");
    // Index 5 is the first data byte: the lone ESC in the data goes out as 1B 1B, then 05.
    EXPECT_EQ(module.Requests().back(), BuildIpRequest(0x70, B({0x1B, 0x05})));
    EXPECT_EQ(module.Requests().back().mid(5, 3), B({0x1B, 0x1B, 0x05})) << "ESC sent twice";

    // The reply carries command 0x52, so the reader never finds a header for 0x51 and the exchange
    // runs out of time instead of failing fast.
    EXPECT_EQ(ip.Exchange(kIpCmdBeep, B({0x01}), reply, 200, 0), kIpTimeout) << "wrong command";

    TTermIP closed;
    closed.Host = QStringLiteral("127.0.0.1");
    closed.Port = ClosedPort();
    // A refused connection is reported as its own result, not as a timeout, and the version text
    // stays empty.
    EXPECT_EQ(closed.QueryVersion(text), kIpNoConnection);
    EXPECT_TRUE(text.isEmpty());
}

TEST(TermIp, HostilePeersEndTheExchange) {
    struct Case {
        const char* legend;
        QByteArray reply;
        int result;
    };
    QByteArray badSum = ModuleReply(0x56, "xV1");
    // The checksum byte is zeroed, so the frame is complete but fails verification.
    badSum[badSum.size() - 1] = '\x00';
    // Bad checksums and endless noise end as kIpBadReply. A header that is never valid, or a reply
    // shorter than its length, ends as kIpTimeout.
    const Case cases[] = {
        {"checksum wrong", badSum, kIpBadReply},
        {"noise without a header", QByteArray(2000, '\x1B'), kIpBadReply},
        {"header with length 2", B({0x1B, 0x00, 0x02, 0x1A, 0x56, 0x01, 0x02}), kIpTimeout},
        // announces 200 units and sends 3: waits, then gives up
        {"reply that never ends", B({0x1B, 0x00, 200, 0x1A, 0x56, 'a', 'b', 'c'}), kIpTimeout},
    };
    for (const Case& c : cases) {
        // Each case gets its own module, answering any request with that case's reply; the lambda
        // holds c by reference, which lives through the iteration.
        TcpModuleStandIn module(QStringLiteral("127.0.0.1"), 0,
                                [&](const QByteArray&) { return c.reply; });
        ASSERT_TRUE(module.Ok());
        TTermIP ip;
        ip.Host = QStringLiteral("127.0.0.1");
        ip.Port = module.Port();
        QByteArray reply;
        EXPECT_EQ(ip.Exchange(kIpCmdVersion, {}, reply, 200, 1), c.result) << c.legend;
    }
}

TEST(Discovery, DatagramsAreReadOnlyAsFarAsTheyGo) {
    using K = TDiscoveryReply::TKind;
    struct Case {
        const char* legend;
        QByteArray datagram;
        K kind;
        QString firmware;
        QString mac;
    };
    // Byte 3 picks the kind after three zero bytes. Firmware text starts at offset 16 and the MAC
    // at offset 24, so these zero-filled heads put the payload where the parser looks.
    QByteArray f5(16, '\0');
    f5[3] = '\xF5';
    QByteArray f7(24, '\0');
    f7[3] = '\xF7';
    // The firmware runs to the first zero byte or to the end. A MAC needs all six bytes, 24 + 6 =
    // 30, so 29 bytes give the kind but no address. MAC bytes print as upper-case hex pairs joined
    // by colons.
    const Case cases[] = {
        {"firmware", f5 + "V6.8.0.1" + '\0' + "junk", K::Firmware, "V6.8.0.1", {}},
        {"firmware without its zero", f5 + "V6.8", K::Firmware, "V6.8", {}},
        {"firmware reply of 16 bytes", f5, K::Firmware, {}, {}},
        {"firmware reply of 5 bytes", f5.left(5), K::Firmware, {}, {}},
        {"mac", f7 + B({0x00, 0x20, 0x4A, 0xab, 0x0c, 0xff}), K::Mac, {}, "00:20:4A:AB:0C:FF"},
        {"mac reply of 29 bytes", f7 + B({0, 1, 2, 3, 4}), K::Mac, {}, {}},
        {"answer", B({0, 0, 0, 0xF9}), K::Answer, {}, {}},
        {"own request", B({0, 0, 0, 0xF6}), K::Ignored, {}, {}},
        {"other prefix", B({1, 0, 0, 0xF5}), K::Ignored, {}, {}},
        {"too short", B({0, 0, 0}), K::Ignored, {}, {}},
    };
    for (const Case& c : cases) {
        const TDiscoveryReply r = ParseDiscoveryDatagram(c.datagram);
        EXPECT_EQ(r.kind, c.kind) << c.legend;
        EXPECT_EQ(r.firmware, c.firmware) << c.legend;
        EXPECT_EQ(r.mac, c.mac) << c.legend;
    }
}

TEST(Discovery, ListKeepsOneItemPerAddressSortedByText) {
    TNimbraList list;
    bool added = false;
    // FindOrAdd returns a reference to the item for the address and reports through added whether
    // it was new. A second call for the same address returns the same item, keeping the mac set
    // here.
    list.FindOrAdd("192.168.1.20", &added).mac = "M";
    EXPECT_TRUE(added);
    list.FindOrAdd("192.168.1.3");
    list.FindOrAdd("192.168.1.20", &added).firmware = "F";
    EXPECT_FALSE(added);
    ASSERT_EQ(list.Items().size(), 2u);
    EXPECT_EQ(list.Items()[0].address, "192.168.1.20");  // by text, as the list sorts
    EXPECT_EQ(list.Items()[0].mac, "M");
    EXPECT_EQ(list.Items()[0].firmware, "F");
    EXPECT_FALSE(list.Items()[0].answered);
}

namespace {

// Two modules on two loopback addresses of a prefix of the test's own; the
// search reaches only the first, both answer, the second answers F8 too.
struct TwoModules {
    // Each UDP entry is address, MAC bytes, firmware and a flag set only on the second module, the
    // one that ends up answered. Only the first has a terminal port, answering the version query
    // with "xNB-1.4".
    TwoModules()
        : prefix(test::RandomLoopbackPrefix()),
          udp({{prefix + "1", B({0x00, 0x20, 0x4A, 0x01, 0x02, 0x03}), "V6.1", false},
               {prefix + "2", B({0x00, 0x20, 0x4A, 0xA1, 0xB2, 0xC3}), "V6.2", true}},
              kDiscoveryPort),
          tcp1(prefix + "1", kTermIpPort,
               [](const QByteArray&) { return ModuleReply(kIpCmdVersion, "xNB-1.4"); }) {}
    QString prefix;
    UdpModuleStandIn udp;
    TcpModuleStandIn tcp1;  // the second module has no terminal behind it: refused
};

}  // namespace

TEST(Discovery, SearchFillsTheListWithoutBlocking) {
    int argc = 1;
    char name[] = "terminal_tests";
    char* argv[] = {name, nullptr};
    // The search works through Qt's event loop, so the test needs an application object for its
    // sockets and timers.
    QCoreApplication app(argc, argv);
    TwoModules m;
    ASSERT_TRUE(m.udp.Ok());
    ASSERT_TRUE(m.tcp1.Ok());

    TNimbraSearch search;
    // Only the first address is asked; the second enters the list through its own replies.
    search.Search(m.prefix + "1");
    // The wait ends only when every expected field has arrived and no query is left open, so the
    // checks below see a finished list.
    const auto complete = [&] {
        const auto* a = search.List().Find(m.prefix + "1");
        const auto* b = search.List().Find(m.prefix + "2");
        return a && b && !a->version.isEmpty() && b->answered && !b->mac.isEmpty() &&
               search.Pending() == 0;
    };
    ASSERT_TRUE(test::WaitUntil(complete, "both modules with version, answer and address"));
    const auto& items = search.List().Items();
    ASSERT_EQ(items.size(), 2u);
    EXPECT_EQ(items[0].mac, "00:20:4A:01:02:03");
    EXPECT_EQ(items[0].firmware, "V6.1");
    // The version arrives as "xNB-1.4"; the first data byte is cut, as in the loopback exchange
    // test.
    EXPECT_EQ(items[0].version, "NB-1.4");
    EXPECT_FALSE(items[0].answered);
    EXPECT_EQ(items[1].firmware, "V6.2");
    EXPECT_TRUE(items[1].version.isEmpty());
    EXPECT_TRUE(items[1].answered);
    // Each module got one F8, however many replies it sent.
    const auto received = m.udp.Received(1);
    // Several replies from one module must not lead to a second F8 to it.
    EXPECT_EQ(std::count(received.begin(), received.end(), B({0, 0, 0, 0xF8})), 1);
}

#ifdef ZARVOCTL_BIN
TEST(Discovery, ZarvoctlDiscoverPrintsTheModules) {
    TwoModules m;
    ASSERT_TRUE(m.udp.Ok());
    QProcess p;
    // The output is one tab-separated row per module: address, MAC, firmware, version or "-", and
    // "ja" or "nein" for answered.
    p.start(ZARVOCTL_BIN, {"discover", "--target", m.prefix + "1", "--wait", "800"});
    ASSERT_TRUE(p.waitForFinished(10000));
    EXPECT_EQ(p.exitCode(), 0) << p.readAllStandardError().toStdString();
    const QString out = QString::fromUtf8(p.readAllStandardOutput());
    EXPECT_EQ(out, m.prefix + "1\t00:20:4A:01:02:03\tV6.1\tNB-1.4\tnein\n" + m.prefix +
                       "2\t00:20:4A:A1:B2:C3\tV6.2\t-\tja\n");

    // Nobody there: nothing printed, exit status 1.
    QProcess none;
    // A fresh random prefix has no module on it, so the search ends empty.
    none.start(ZARVOCTL_BIN,
               {"discover", "--target", test::RandomLoopbackPrefix() + "9", "--wait", "200"});
    ASSERT_TRUE(none.waitForFinished(10000));
    EXPECT_EQ(none.exitCode(), 1);
    EXPECT_TRUE(none.readAllStandardOutput().isEmpty());
}

// A module that answers with escape sequences, a line feed and a tab: the
// technician's terminal gets them as visible escapes, and the row stays one.
TEST(Discovery, ZarvoctlEscapesWhatTheModulesSend) {
    const QString prefix = test::RandomLoopbackPrefix();
    // The firmware text carries ESC, LF and a tab, and the version carries ESC, BEL, CR and LF.
    // Each comes out as a \x escape with upper-case hex, so the row keeps its tabs only as field
    // separators and stays one line.
    UdpModuleStandIn udp({{prefix + "1", B({0x00, 0x20, 0x4A, 0x01, 0x02, 0x03}),
                           QString::fromLatin1("V6\x1b[2J\n10.0.0.9\tFAKE"), false}},
                         kDiscoveryPort);
    TcpModuleStandIn tcp(prefix + "1", kTermIpPort, [](const QByteArray&) {
        return ModuleReply(kIpCmdVersion, QByteArray("xNB\x1b]0;owned\x07\r\n"));
    });
    ASSERT_TRUE(udp.Ok());
    ASSERT_TRUE(tcp.Ok());
    QProcess p;
    p.start(ZARVOCTL_BIN, {"discover", "--target", prefix + "1", "--wait", "800"});
    ASSERT_TRUE(p.waitForFinished(10000));
    const QString out = QString::fromUtf8(p.readAllStandardOutput());
    EXPECT_EQ(out, prefix +
                       "1\t00:20:4A:01:02:03\tV6\\x1B[2J\\x0A10.0.0.9\\x09FAKE\t"
                       "NB\\x1B]0;owned\\x07\\x0D\\x0A\tnein\n");

    QProcess v;
    // termip version escapes the same way.
    v.start(ZARVOCTL_BIN, {"termip", "version", prefix + "1"});
    ASSERT_TRUE(v.waitForFinished(10000));
    EXPECT_EQ(QString::fromUtf8(v.readAllStandardOutput()), "NB\\x1B]0;owned\\x07\\x0D\\x0A\n");
}

TEST(Discovery, ZarvoctlTermip) {
    const QString host = test::RandomLoopbackPrefix() + "1";
    TcpModuleStandIn module(host, kTermIpPort, [](const QByteArray& req) {
        // Every request here is a full frame, so index 4 always exists and holds the command.
        const auto cmd = static_cast<uint8_t>(req[4]);
        return cmd == kIpCmdVersion ? ModuleReply(cmd, "xNB-2.0") : ModuleReply(cmd, "x");
    });
    ASSERT_TRUE(module.Ok());
    struct Case {
        QStringList args;
        int exit;
        QString out;
    };
    // A beep prints nothing and exits 0; a host with nothing listening exits 3.
    const Case cases[] = {
        {{"termip", "version", host}, 0, "NB-2.0\n"},
        {{"termip", "beep", host}, 0, ""},
        {{"termip", "version", test::RandomLoopbackPrefix() + "7"}, 3, ""},
    };
    for (const Case& c : cases) {
        QProcess p;
        p.start(ZARVOCTL_BIN, c.args);
        ASSERT_TRUE(p.waitForFinished(10000));
        EXPECT_EQ(p.exitCode(), c.exit) << c.args.join(' ').toStdString();
        EXPECT_EQ(QString::fromUtf8(p.readAllStandardOutput()), c.out);
    }
    // A beep goes out as command kIpCmdBeep with the single data byte 01.
    EXPECT_EQ(module.Requests().back(), BuildIpRequest(kIpCmdBeep, B({0x01})));
}
#endif
