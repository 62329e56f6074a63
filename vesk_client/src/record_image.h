// Byte images of device parameter records, read and written at the offsets
// the device fixes.  The settings and calibration calls work on these images
// rather than on devlink's structs so that every field they touch is named by
// its wire offset, and every byte they do not touch travels back unchanged.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <type_traits>

namespace vesk {

template <size_t N>
struct RecordImage {
    std::array<uint8_t, N> bytes{};

    static constexpr size_t size() { return N; }
    uint8_t *data() { return bytes.data(); }
    const uint8_t *data() const { return bytes.data(); }

    template <class T>
    T get(size_t off) const {
        static_assert(std::is_trivially_copyable_v<T>);
        T v;
        std::memcpy(&v, bytes.data() + off, sizeof v);
        return v;
    }
    template <class T>
    void put(size_t off, T v) {
        static_assert(std::is_trivially_copyable_v<T>);
        std::memcpy(bytes.data() + off, &v, sizeof v);
    }

    // Clears the field and copies the text in, cut to the field less one byte.
    void put_text(size_t off, size_t field, const char *text) {
        std::memset(bytes.data() + off, 0, field);
        if (text == nullptr) return;
        size_t n = strnlen(text, field - 1);
        std::memcpy(bytes.data() + off, text, n);
    }
    // Copies the field out as a NUL-terminated text of at most field-1
    // characters (the device may fill a field without a terminator).
    void get_text(size_t off, size_t field, char *out) const {
        if (out == nullptr) return;
        const char *src = reinterpret_cast<const char *>(bytes.data() + off);
        size_t n = strnlen(src, field - 1);
        std::memcpy(out, src, n);
        out[n] = '\0';
    }

    // Copies bytes [from, from+n) of another image to the same place.
    template <size_t M>
    void copy_from(const RecordImage<M> &other, size_t from, size_t n, size_t to) {
        std::memcpy(bytes.data() + to, other.data() + from, n);
    }

    // To and from devlink's structs of the same size.
    template <class S>
    S as() const {
        static_assert(sizeof(S) == N, "record image and devlink record differ in size");
        S s;
        std::memcpy(&s, bytes.data(), N);
        return s;
    }
    template <class S>
    static RecordImage from(const S &s) {
        static_assert(sizeof(S) == N, "record image and devlink record differ in size");
        RecordImage img;
        std::memcpy(img.bytes.data(), &s, N);
        return img;
    }
};

}  // namespace vesk
