// Every C++ throw goes through the runtime's __cxa_throw. Defining it in
// the program puts this function first in the lookup order: it records the
// stack and hands over to the runtime's own (the next definition, found
// with RTLD_NEXT), so throwing works exactly as before. Builds that must not
// see a second definition (the fuzzers, which link their sanitizer runtime
// statically) compile it out with ZARVO_NO_THROW_HOOK.
#include "shell/errors/throwstack.h"

#include <dlfcn.h>
#include <execinfo.h>

#include <typeinfo>

namespace zarvo {
namespace {

constexpr int kRing = 8;
thread_local TThrowStack t_ring[kRing];
thread_local unsigned t_next = 0;

}  // namespace

const TThrowStack* ThrowStackOf(const void* object) {
    if (!object) return nullptr;
    // Newest first: an object address may be reused by a later error.
    for (int i = 1; i <= kRing; ++i) {
        const TThrowStack& s = t_ring[(t_next - i) % kRing];
        if (s.object == object && s.count > 0) return &s;
    }
    return nullptr;
}

#ifdef ZARVO_NO_THROW_HOOK
bool ThrowStacksRecorded() {
    return false;
}
#else
bool ThrowStacksRecorded() {
    return true;
}
#endif

}  // namespace zarvo

#ifndef ZARVO_NO_THROW_HOOK
extern "C" {

[[noreturn]] void __cxa_throw(void* object, std::type_info* type, void (*destroy)(void*)) {
    using Throw = void (*)(void*, std::type_info*, void (*)(void*));
    static const Throw next = reinterpret_cast<Throw>(dlsym(RTLD_NEXT, "__cxa_throw"));
    zarvo::TThrowStack& s = zarvo::t_ring[zarvo::t_next++ % zarvo::kRing];
    s.object = object;
    s.from = __builtin_return_address(0);
    s.count = ::backtrace(s.frames, zarvo::TThrowStack::kMaxFrames);
    next(object, type, destroy);
    __builtin_unreachable();
}
}
#endif
