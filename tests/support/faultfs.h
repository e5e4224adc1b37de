// A file system that fails on purpose: it passes every call of the file
// layer to the real one, counts them by kind, and can fail the n-th call of
// a kind with a chosen error or let a peer act just before it. The peer's
// action runs on the real file system and is not counted.
#pragma once

#include <gtest/gtest.h>

#include <array>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/fileops.h"

namespace zarvo::test {

class FaultFileSystem final : public IFileSystem {
  public:
    using Op = IFileSystem::Op;
    static constexpr Op kAnyOp = static_cast<Op>(-1);

    // Installs itself as the layer's file system for its lifetime.
    FaultFileSystem();
    ~FaultFileSystem() override;
    FaultFileSystem(const FaultFileSystem&) = delete;
    FaultFileSystem& operator=(const FaultFileSystem&) = delete;

    // The n-th call (1-based, counted from the last Reset) of the kind, or
    // of any kind with kAnyOp, fails with `error` and does nothing.
    void FailNth(Op op, int n, int error);
    // The n-th call and every later one of the kind (or of any kind) fail:
    // a share that went away. Reset brings it back.
    void FailFrom(Op op, int n, int error);
    // Runs `peer` just before the n-th call of the kind (or of any kind).
    void BeforeNth(Op op, int n, std::function<void()> peer);
    // The n-th call of the kind (or of any kind) does not return until
    // Release(): a share that hangs. Calls of the thread that planned it
    // are never held, so that a test cannot hang itself.
    void HoldNth(Op op, int n);
    // Lets the held call go on (and any later one planned to be held).
    void Release();
    // Whether a call is held now.
    bool Holding() const;
    // The n-th write writes at most `most` bytes and reports that: a short
    // write, as after a signal or on a full disk.
    void ShortWriteNth(int n, size_t most);
    // Forgets the counts and the planned faults (and releases a held call).
    void Reset();
    int Count(Op op) const;
    int Total() const;
    // Whether a planned fault or peer action has happened since Reset.
    bool Fired() const;
    // Whether a planned fault (not a peer action) has happened since Reset.
    bool FaultFired() const;

    int Open(const QByteArray& path, int flags, mode_t mode) override;
    ssize_t Read(int fd, void* buf, size_t n, off_t at) override;
    ssize_t Write(int fd, const void* buf, size_t n, off_t at) override;
    int Sync(int fd, bool dataOnly) override;
    int Rename(const QByteArray& from, const QByteArray& to, unsigned flags) override;
    int Lock(int fd, int operation) override;
    int Stat(const QByteArray& path, int fd, struct stat* st, bool follow) override;
    int Unlink(const QByteArray& path, bool directory) override;
    int SetOwnerAndMode(int fd, uid_t uid, gid_t gid, mode_t mode) override;
    int Truncate(int fd, off_t length) override;
    int Close(int fd) override;

  private:
    struct Plan {
        Op op;
        int n;
        int error;  // 0: a peer action
        std::function<void()> peer;
        bool done = false;
        bool onwards = false;  // every call from the n-th on
        bool hold = false;
        std::thread::id planner{};
        size_t most = 0;  // > 0: a short write
    };
    // Counts the call; true when it is to fail (errno set). *most receives
    // the most bytes a short write may write (0: no limit).
    bool Enter(Op op, size_t* most = nullptr);

    mutable std::mutex mutex_;
    std::array<int, IFileSystem::kOps> counts_{};
    int total_ = 0;
    std::vector<Plan> plans_;
    bool fired_ = false;
    bool faultFired_ = false;
    std::condition_variable released_;
    bool holding_ = false;
    bool release_ = false;
};

// Names of the kinds, for messages of a fault loop.
const char* OpName(IFileSystem::Op op);

// A fault loop: for each kind, fails its first call, then its second, ...
// until a run makes no such call. Each run starts from setup(); check()
// then looks at the state (inside a trace naming the failed call).
struct FaultLoop {
    int failed = 0;  // calls failed
    int states = 0;  // states checked
    template <class Setup, class Run, class Check>
    void Over(FaultFileSystem& fs, Setup setup, Run run, Check check, int error = 5 /* EIO */) {
        using Op = IFileSystem::Op;
        const Op kinds[] = {Op::Open,     Op::Read, Op::Write, Op::Sync,  Op::Rename,
                            Op::Exchange, Op::Lock, Op::Stat,  Op::Unlink};
        for (const Op kind : kinds) {
            for (int n = 1;; ++n) {
                fs.Reset();
                setup();
                fs.Reset();
                fs.FailNth(kind, n, error);
                run();
                const bool fired = fs.Fired();
                fs.Reset();
                if (!fired) break;
                ++failed;
                ::testing::ScopedTrace trace(__FILE__, __LINE__,
                                             std::string(OpName(kind)) + " #" + std::to_string(n));
                check();
                ++states;
            }
        }
    }
};

}  // namespace zarvo::test
