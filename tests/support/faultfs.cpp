/*
 * Installs itself as the file layer's file system for its lifetime and forwards each call to
 * RealFileSystem after passing it through Enter. Enter counts the call under one mutex, both by
 * kind and overall, then checks it against the planned faults. A matching plan may make the call
 * fail with errno, run peer actions first, hold the calling thread until Release, or cap a write's
 * length. Peer actions run outside the lock, and a thread-local flag lets their own file calls
 * through uncounted. Reset releases any held call before it clears the counts and plans.
 */
#include "support/faultfs.h"

#include <cerrno>

namespace zarvo::test {

namespace {
// The peer's own calls, and ours while it acts, go straight through.
thread_local bool t_inPeer = false;
}  // namespace

// Looks up the name by the kind's numeric value; kAnyOp (-1), or any value at or past kOps, gives
// "any".
const char* OpName(IFileSystem::Op op) {
    static const char* const names[] = {"open",     "read", "write", "sync",   "rename",
                                        "exchange", "lock", "stat",  "unlink", "close"};
    const int i = static_cast<int>(op);
    return i >= 0 && i < IFileSystem::kOps ? names[i] : "any";
}

FaultFileSystem::FaultFileSystem() {
    SetFileSystem(this);
}

// Release comes before uninstalling, so a thread still held in Enter wakes up rather than waiting
// on a destroyed condition variable.
FaultFileSystem::~FaultFileSystem() {
    Release();
    SetFileSystem(nullptr);
}

void FaultFileSystem::FailNth(Op op, int n, int error) {
    std::lock_guard<std::mutex> lock(mutex_);
    plans_.push_back({op, n, error, {}});
}

void FaultFileSystem::FailFrom(Op op, int n, int error) {
    std::lock_guard<std::mutex> lock(mutex_);
    // The sixth field, onwards, is set, so the plan is never marked done; FailFrom(Write, 3, EIO)
    // lets writes 1 and 2 through and fails the third and every later write.
    plans_.push_back({op, n, error, {}, false, true});
}

void FaultFileSystem::BeforeNth(Op op, int n, std::function<void()> peer) {
    std::lock_guard<std::mutex> lock(mutex_);
    plans_.push_back({op, n, 0, std::move(peer)});
}

void FaultFileSystem::HoldNth(Op op, int n) {
    std::lock_guard<std::mutex> lock(mutex_);
    Plan p{op, n, 0, {}};
    p.hold = true;
    // Records the planning thread so that Enter skips this plan for that thread's own calls.
    p.planner = std::this_thread::get_id();
    plans_.push_back(std::move(p));
    // Re-arms the gate, because a Release or Reset before this call would otherwise have left
    // release_ true and the hold would never block.
    release_ = false;
}

void FaultFileSystem::Release() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // The flag is set under the lock, so a waiter cannot check it and sleep between the set
        // and the notify.
        release_ = true;
    }
    released_.notify_all();
}

bool FaultFileSystem::Holding() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return holding_;
}

void FaultFileSystem::ShortWriteNth(int n, size_t most) {
    std::lock_guard<std::mutex> lock(mutex_);
    Plan p{Op::Write, n, 0, {}};
    p.most = most;
    plans_.push_back(std::move(p));
}

void FaultFileSystem::Reset() {
    // Called before taking the lock, since Release locks the same non-recursive mutex. release_
    // stays true afterwards until the next HoldNth.
    Release();
    std::lock_guard<std::mutex> lock(mutex_);
    counts_ = {};
    total_ = 0;
    plans_.clear();
    fired_ = false;
    faultFired_ = false;
}

int FaultFileSystem::Count(Op op) const {
    std::lock_guard<std::mutex> lock(mutex_);
    return counts_[static_cast<std::size_t>(op)];
}

int FaultFileSystem::Total() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return total_;
}

bool FaultFileSystem::Fired() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return fired_;
}

bool FaultFileSystem::FaultFired() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return faultFired_;
}

bool FaultFileSystem::Enter(Op op, size_t* most) {
    if (most) *most = 0;
    // Calls made during a peer action are neither counted nor matched against plans.
    if (t_inPeer) return false;
    std::vector<std::function<void()>> peers;
    int error = 0;
    {
        std::unique_lock<std::mutex> lock(mutex_);
        // Both counters are raised before the scan, so the first call of a kind is number 1,
        // matching the 1-based n of the plans.
        const int nOp = ++counts_[static_cast<std::size_t>(op)];
        const int nAny = ++total_;
        bool hold = false;
        for (Plan& p : plans_) {
            if (p.done) continue;
            if (p.hold && p.planner == std::this_thread::get_id()) continue;
            // A plan for another kind sees 0 here and so cannot hit.
            const int at = p.op == kAnyOp ? nAny : (p.op == op ? nOp : 0);
            const bool hit = p.onwards ? at >= p.n : at == p.n;
            if (!hit) continue;
            // Several plans may hit one call: every hit peer is collected, and the last hit error
            // wins.
            p.done = !p.onwards;
            fired_ = true;
            if (p.error != 0) {
                error = p.error;
                faultFired_ = true;
            } else if (p.hold) {
                hold = true;
            } else if (p.most > 0) {
                if (most) *most = p.most;
            } else
                peers.push_back(p.peer);
        }
        if (hold) {
            holding_ = true;
            // The wait gives up the mutex, so other threads can still call Count, Holding or
            // Release while this call is held.
            released_.wait(lock, [this] { return release_; });
            holding_ = false;
        }
    }
    if (!peers.empty()) {
        // Peers run after the lock is dropped, so they may use the file system themselves without
        // deadlocking or being counted.
        t_inPeer = true;
        for (auto& peer : peers) peer();
        t_inPeer = false;
    }
    if (error != 0) {
        // errno is set only after the peers have run, so a failing call of theirs cannot overwrite
        // the planned error.
        errno = error;
        return true;
    }
    return false;
}

int FaultFileSystem::Open(const QByteArray& path, int flags, mode_t mode) {
    if (Enter(Op::Open)) return -1;
    return RealFileSystem().Open(path, flags, mode);
}

ssize_t FaultFileSystem::Read(int fd, void* buf, size_t n, off_t at) {
    if (Enter(Op::Read)) return -1;
    return RealFileSystem().Read(fd, buf, n, at);
}

ssize_t FaultFileSystem::Write(int fd, const void* buf, size_t n, off_t at) {
    size_t most = 0;
    if (Enter(Op::Write, &most)) return -1;
    // The cap applies only when it is smaller than the request: with most 4, a 10-byte write
    // passes 4 and a 3-byte write passes 3.
    return RealFileSystem().Write(fd, buf, most > 0 && most < n ? most : n, at);
}

int FaultFileSystem::Sync(int fd, bool dataOnly) {
    if (Enter(Op::Sync)) return -1;
    return RealFileSystem().Sync(fd, dataOnly);
}

int FaultFileSystem::Rename(const QByteArray& from, const QByteArray& to, unsigned flags) {
    constexpr unsigned kExchange = 1u << 1;
    // Renames with bit 1 of the flags set are counted and planned as Exchange rather than Rename.
    if (Enter(flags & kExchange ? Op::Exchange : Op::Rename)) return -1;
    return RealFileSystem().Rename(from, to, flags);
}

int FaultFileSystem::Lock(int fd, int operation) {
    if (Enter(Op::Lock)) return -1;
    return RealFileSystem().Lock(fd, operation);
}

int FaultFileSystem::Stat(const QByteArray& path, int fd, struct stat* st, bool follow) {
    if (Enter(Op::Stat)) return -1;
    return RealFileSystem().Stat(path, fd, st, follow);
}

int FaultFileSystem::Unlink(const QByteArray& path, bool directory) {
    if (Enter(Op::Unlink)) return -1;
    return RealFileSystem().Unlink(path, directory);
}

int FaultFileSystem::SetOwnerAndMode(int fd, uid_t uid, gid_t gid, mode_t mode) {
    // Counted as a write, so FailNth(Op::Write, n, ...) numbers this call together with Write and
    // Truncate.
    if (Enter(Op::Write)) return -1;
    return RealFileSystem().SetOwnerAndMode(fd, uid, gid, mode);
}

int FaultFileSystem::Truncate(int fd, off_t length) {
    if (Enter(Op::Write)) return -1;
    return RealFileSystem().Truncate(fd, length);
}

int FaultFileSystem::Close(int fd) {
    // A close never fails here: a failed close still frees the descriptor,
    // and a fault there would only leak it. It is counted all the same.
    Enter(Op::Close);
    return RealFileSystem().Close(fd);
}

}  // namespace zarvo::test
