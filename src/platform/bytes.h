// Little-endian integers, doubles and length-prefixed Windows-1252 texts in
// byte buffers: the building blocks of the record files and booking records
// shared with the installation's other programs.
#pragma once

#include <QString>
#include <cstdint>
#include <cstring>

#include "platform/cp1252.h"

namespace zarvo {

template <typename T>
T GetLE(const void* p) {
    T v;
    std::memcpy(&v, p, sizeof v);  // the host is little-endian (x86-64, ARM64)
    return v;
}

template <typename T>
void PutLE(void* p, T v) {
    std::memcpy(p, &v, sizeof v);
}

// A fixed-capacity text: one length byte, then `capacity` bytes. A length
// byte above the capacity is clamped, so foreign bytes never read past it.
inline QString GetShortString(const void* p, int capacity) {
    const auto* b = static_cast<const unsigned char*>(p);
    const int len = b[0] > capacity ? capacity : b[0];
    return FromCp1252(reinterpret_cast<const char*>(b + 1), len);
}

// Writes the text cut to the capacity; the unused bytes become zero.
inline void PutShortString(void* p, int capacity, const QString& text) {
    auto* b = static_cast<unsigned char*>(p);
    const QByteArray bytes = ToCp1252(text.left(capacity));
    b[0] = static_cast<unsigned char>(bytes.size());
    std::memset(b + 1, 0, static_cast<std::size_t>(capacity));
    std::memcpy(b + 1, bytes.constData(), static_cast<std::size_t>(bytes.size()));
}

}  // namespace zarvo
