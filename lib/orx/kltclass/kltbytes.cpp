// KlBytes: a byte string of the class library, always followed by one 0 byte. A new buffer is
// filled before the old one is released, so bytes of the value's own buffer copy correctly.
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include "kltclass.h"

// Holds one heap buffer and its length, which every constructor and assignment sets through
// cpy(data, length); pad is the other method that swaps the buffer. Constructors null data_ first
// because cpy frees whatever it points to. The comparison operators reduce to cmp(data, length).
KlBytes::KlBytes() : length_(0), data_(nullptr) { cpy(); }

KlBytes::KlBytes(const unsigned char* data, long length) : length_(0), data_(nullptr) {
    cpy(data, length);
}

KlBytes::KlBytes(char* text) : length_(0), data_(nullptr) { cpy((const char*)text); }

KlBytes::KlBytes(const char* text) : length_(0), data_(nullptr) { cpy(text); }

KlBytes::KlBytes(unsigned char byte) : length_(0), data_(nullptr) { cpy(byte); }

KlBytes::KlBytes(long value) : length_(0), data_(nullptr) { cpy(value); }

KlBytes::KlBytes(const KlString& text) : length_(0), data_(nullptr) { cpy(text.text()); }

KlBytes::KlBytes(const KlBytes& other) : length_(0), data_(nullptr) { cpy(other); }

KlBytes::~KlBytes() { free(data_); }

KlBytes& KlBytes::cpy() { return cpy(nullptr, 0); }

// A NULL pointer or a negative length copies nothing: the value becomes empty.
KlBytes& KlBytes::cpy(const unsigned char* data, long length) {
    if (data == nullptr || length < 0) length = 0;
    // The extra byte gives even an empty value a buffer holding its terminator.
    unsigned char* b = (unsigned char*)malloc((size_t)length + 1);
    if (b != nullptr) {
        if (length > 0) memcpy(b, data, (size_t)length);
        b[length] = 0;
    }
    free(data_);
    data_ = b;
    // After a failed allocation the old value is gone: data_ is null and length_ 0.
    length_ = b != nullptr ? length : 0;
    return *this;
}

KlBytes& KlBytes::cpy(const char* text) {
    return cpy((const unsigned char*)text, text ? (long)strlen(text) : 0);
}

KlBytes& KlBytes::cpy(unsigned char byte) { return cpy(&byte, 1); }

KlBytes& KlBytes::cpy(long value) {
    uint32_t v = (uint32_t)value;
    // Lowest byte first on any platform, bits above 32 dropped: 258 becomes 02 01 00 00.
    unsigned char b[4] = {(unsigned char)v, (unsigned char)(v >> 8), (unsigned char)(v >> 16),
                          (unsigned char)(v >> 24)};
    return cpy(b, 4);
}

KlBytes& KlBytes::cpy(const KlBytes& other) {
    if (&other == this) return *this;
    return cpy(other.data_, other.length_);
}

KlBytes& KlBytes::pad(long length, unsigned char fill) {
    // Only grows, never truncates.
    if (length <= length_) return *this;
    unsigned char* b = (unsigned char*)malloc((size_t)length + 1);
    // Unlike cpy, a failed allocation here keeps the old value, unpadded.
    if (b == nullptr) return *this;
    if (length_ > 0) memcpy(b, data_, (size_t)length_);
    // Padding 3 bytes to 5 fills b[3] and b[4]; the terminator goes to b[5].
    memset(b + length_, fill, (size_t)(length - length_));
    b[length] = 0;
    free(data_);
    data_ = b;
    length_ = length;
    return *this;
}

// Tests equality only: 1 means different, not greater.
long KlBytes::cmp(const char* data, long length) const {
    if (length != length_) return 1;
    // Decided before the null check, so a null pointer of length 0 equals an empty value.
    if (length == 0) return 0;
    if (data == nullptr) return 1;
    return memcmp(data_, data, (size_t)length) == 0 ? 0 : 1;
}

long KlBytes::cmp(const KlBytes& other) const {
    return cmp((const char*)other.data_, other.length_);
}

// strlen stops at the first NUL, so a value containing a 0 byte never matches a text.
long KlBytes::cmp(const char* text) const { return cmp(text, text ? (long)strlen(text) : 0); }

KlBytes& KlBytes::operator=(const KlBytes& other) { return cpy(other); }

long KlBytes::operator==(const KlBytes& other) const { return cmp(other) == 0 ? 1 : 0; }

long KlBytes::operator!=(const KlBytes& other) const { return cmp(other) != 0 ? 1 : 0; }

long KlBytes::length() const { return length_; }

// The pointer stays owned by the object and goes stale once cpy or pad replaces the buffer.
const unsigned char* KlBytes::dataPtr() const { return data_; }
