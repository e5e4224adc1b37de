// Stand-ins for the network module of a Nimbra terminal, on loopback
// addresses only: a TCP side that answers each request with what the test
// scripts, and a UDP side that answers the search datagrams. Each runs on a
// thread of its own with plain sockets, so the code under test can block or
// run its own event loop meanwhile.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>
#include <QByteArray>
#include <QRandomGenerator>
#include <QString>
#include <atomic>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace zarvo::test {

// A loopback prefix "127.a.b." of its own per test, so that tests running
// at once (and other runs on the machine) never meet on the fixed ports.
inline QString RandomLoopbackPrefix() {
    auto* g = QRandomGenerator::global();
    return QStringLiteral("127.%1.%2.").arg(g->bounded(20, 250)).arg(g->bounded(1, 250));
}

inline sockaddr_in LoopbackAddress(const QString& address, uint16_t port) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    ::inet_pton(AF_INET, address.toLatin1().constData(), &a.sin_addr);
    return a;
}

// A reply frame as a module sends it: ESC 00 L 1A command, the data and the
// checksum with every ESC doubled.
inline QByteArray ModuleReply(uint8_t command, const QByteArray& data) {
    const int length = static_cast<int>(data.size()) + 3;
    QByteArray out("\x1B\x00", 2);
    out.append(static_cast<char>(length));
    out.append('\x1A');
    out.append(static_cast<char>(command));
    uint8_t sum = static_cast<uint8_t>(length + 0x1A + command);
    auto put = [&](uint8_t b) {
        out.append(static_cast<char>(b));
        if (b == 0x1B) out.append(static_cast<char>(b));
    };
    for (char c : data) {
        sum = static_cast<uint8_t>(sum + static_cast<uint8_t>(c));
        put(static_cast<uint8_t>(c));
    }
    put(sum);
    return out;
}

class TcpModuleStandIn {
  public:
    // What to send back for the bytes of one request (all that arrived
    // within 100 ms of its first byte).
    using Script = std::function<QByteArray(const QByteArray& request)>;

    TcpModuleStandIn(const QString& address, uint16_t port, Script script)
        : script_(std::move(script)) {
        fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        const int one = 1;
        ::setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
        sockaddr_in a = LoopbackAddress(address, port);
        ok_ = ::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 && ::listen(fd_, 4) == 0;
        socklen_t len = sizeof a;
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len);
        port_ = ntohs(a.sin_port);
        if (ok_) thread_ = std::thread([this] { Run(); });
    }
    ~TcpModuleStandIn() {
        stop_ = true;
        if (thread_.joinable()) thread_.join();
        ::close(fd_);
    }
    bool Ok() const { return ok_; }
    uint16_t Port() const { return port_; }
    std::vector<QByteArray> Requests() {
        std::lock_guard<std::mutex> lock(mutex_);
        return requests_;
    }

  private:
    void Run() {
        while (!stop_) {
            pollfd p{fd_, POLLIN, 0};
            if (::poll(&p, 1, 50) <= 0) continue;
            const int c = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
            if (c < 0) continue;
            Serve(c);
            ::close(c);
        }
    }
    void Serve(int c) {
        while (!stop_) {
            QByteArray request;
            pollfd p{c, POLLIN, 0};
            int wait = 50;
            while (::poll(&p, 1, wait) > 0) {
                char buf[512];
                const ssize_t n = ::read(c, buf, sizeof buf);
                if (n <= 0) return;  // the client closed
                request.append(buf, n);
                wait = 100;
            }
            if (request.isEmpty()) continue;
            {
                std::lock_guard<std::mutex> lock(mutex_);
                requests_.push_back(request);
            }
            const QByteArray reply = script_(request);
            if (!reply.isEmpty() && ::write(c, reply.constData(), reply.size()) < 0) return;
        }
    }

    Script script_;
    int fd_ = -1;
    bool ok_ = false;
    uint16_t port_ = 0;
    std::atomic<bool> stop_{false};
    std::thread thread_;
    std::mutex mutex_;
    std::vector<QByteArray> requests_;
};

// The UDP side of one or more modules. The first module listens on its
// address; a search datagram that reaches it is answered by every module,
// each from its own address, as modules on one segment answer a broadcast.
// A module that `answers` replies F9 to an F8 sent to it.
class UdpModuleStandIn {
  public:
    struct Module {
        QString address;
        QByteArray mac;    // six bytes
        QString firmware;  // sent zero-terminated at offset 16
        bool answers = false;
    };

    UdpModuleStandIn(std::vector<Module> modules, uint16_t port) : modules_(std::move(modules)) {
        ok_ = true;
        for (const Module& m : modules_) {
            const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
            sockaddr_in a = LoopbackAddress(m.address, port);
            ok_ = ok_ && ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
            fds_.push_back(fd);
        }
        received_.resize(modules_.size());
        if (ok_) thread_ = std::thread([this] { Run(); });
    }
    ~UdpModuleStandIn() {
        stop_ = true;
        if (thread_.joinable()) thread_.join();
        for (int fd : fds_) ::close(fd);
    }
    bool Ok() const { return ok_; }
    // The codes each module received, in order.
    std::vector<QByteArray> Received(std::size_t module) {
        std::lock_guard<std::mutex> lock(mutex_);
        return module < received_.size() ? received_[module] : std::vector<QByteArray>{};
    }

  private:
    void Run() {
        std::vector<pollfd> p;
        for (int fd : fds_) p.push_back(pollfd{fd, POLLIN, 0});
        while (!stop_) {
            if (::poll(p.data(), p.size(), 50) <= 0) continue;
            for (std::size_t i = 0; i < p.size(); ++i) {
                if (!(p[i].revents & POLLIN)) continue;
                char buf[64];
                sockaddr_in from{};
                socklen_t len = sizeof from;
                const ssize_t n = ::recvfrom(fds_[i], buf, sizeof buf, 0,
                                             reinterpret_cast<sockaddr*>(&from), &len);
                if (n < 4) continue;
                const QByteArray d(buf, n);
                {
                    std::lock_guard<std::mutex> lock(mutex_);
                    received_[i].push_back(d);
                }
                const auto code = static_cast<uint8_t>(d[3]);
                if (code == 0xF8) {
                    if (modules_[i].answers) Send(i, from, Datagram(0xF9, i));
                } else if (i == 0 && (code == 0xF6 || code == 0xF4)) {
                    for (std::size_t m = 0; m < modules_.size(); ++m)
                        Send(m, from, Datagram(code == 0xF6 ? 0xF5 : 0xF7, m));
                }
            }
        }
    }
    QByteArray Datagram(uint8_t code, std::size_t m) const {
        QByteArray d(4, '\0');
        d[3] = static_cast<char>(code);
        if (code == 0xF5) {
            d.resize(16, '\x11');
            d += modules_[m].firmware.toLatin1();
            d += '\0';
        } else if (code == 0xF7) {
            d.resize(24, '\x22');
            d += modules_[m].mac;
        }
        return d;
    }
    void Send(std::size_t m, const sockaddr_in& to, const QByteArray& d) {
        ::sendto(fds_[m], d.constData(), d.size(), 0, reinterpret_cast<const sockaddr*>(&to),
                 sizeof to);
    }

    std::vector<Module> modules_;
    std::vector<int> fds_;
    bool ok_ = false;
    std::atomic<bool> stop_{false};
    std::thread thread_;
    std::mutex mutex_;
    std::vector<std::vector<QByteArray>> received_;
};

}  // namespace zarvo::test
