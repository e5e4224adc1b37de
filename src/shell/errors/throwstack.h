// The stack of an error as it was thrown. By the time a handler catches an
// error, the frames that raised it are gone; so every throw on a thread
// records its stack (a few return addresses, no names) in a small ring
// kept per thread, and the error report asks for the one of the object it
// caught.
#pragma once

namespace zarvo {

struct TThrowStack {
    static constexpr int kMaxFrames = 48;
    const void* object = nullptr;  // the thrown object
    int count = 0;
    void* frames[kMaxFrames] = {};  // return addresses, innermost first
    // The return address into the function that threw (or asked for the
    // stack): the frames before it are the recording's own, however many
    // a sanitizer's interceptors add.
    void* from = nullptr;
};

// The stack recorded when `object` was thrown on this thread; null when
// none was recorded (the throw happened on another thread, or recording is
// not built in).
const TThrowStack* ThrowStackOf(const void* object);
// Whether throws are recorded at all in this build.
bool ThrowStacksRecorded();

}  // namespace zarvo
