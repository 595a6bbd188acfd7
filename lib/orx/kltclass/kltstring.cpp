// KlString: the text value of the class library. The buffer always holds at least 17 bytes;
// a new buffer is filled before the old one is released, so texts taken from the string's
// own buffer copy correctly.
#include <string.h>

#include "kltclass.h"

namespace {

// Keeps a zero-terminated text in a heap array that the object owns. The length is not stored but
// measured with strlen when needed, so a zero byte ends the text. cpy and cat write in place while
// the result fits the minimum size; longer results and the other edits build a new buffer and hand
// it to take. Assignment and comparison operators reduce to cpy and cmp. The pointer from text()
// goes stale once an edit replaces the buffer.
const long kMinBuffer = 17;

char* newBuffer(long textLength) {
    long size = textLength + 1 < kMinBuffer ? kMinBuffer : textLength + 1;
    char* b = new char[size];
    // Zero filling supplies the terminator, so callers copy only the characters themselves.
    memset(b, 0, (size_t)size);
    return b;
}

} // namespace

KlString::KlString() : text_(newBuffer(0)) {}

KlString::KlString(const KlString& other) : text_(nullptr) {
    long n = other.length();
    text_ = newBuffer(n);
    memcpy(text_, other.text_, (size_t)n);
}

KlString::KlString(const char* text) : text_(nullptr) {
    long n = text ? (long)strlen(text) : 0;
    text_ = newBuffer(n);
    if (n > 0) memcpy(text_, text, (size_t)n);
}

KlString::~KlString() { delete[] text_; }

// Takes ownership of the buffer, which must come from new[] because the destructor uses delete[].
void KlString::take(char* buffer) {
    delete[] text_;
    text_ = buffer;
}

KlString& KlString::cpy(const KlString& other) {
    if (&other == this) return *this;
    return cpy(other.text_);
}

KlString& KlString::cpy(const char* text) {
    long n = text ? (long)strlen(text) : 0;
    // Up to 16 characters plus the terminator fit any buffer; 17 need a new one of 18 bytes.
    // memmove is used because the text may lie inside this buffer.
    if (n < kMinBuffer) {
        if (n > 0) memmove(text_, text, (size_t)n);
        text_[n] = '\0';
        return *this;
    }
    char* b = newBuffer(n);
    memcpy(b, text, (size_t)n);
    take(b);
    return *this;
}

KlString& KlString::cat(const KlString& other) { return cat(other.text_); }

KlString& KlString::cat(const char* text) {
    if (text == nullptr) return *this;
    // Both lengths are taken before anything is written, so appending a string to itself works.
    long own = length(), add = (long)strlen(text), total = own + add;
    if (total < kMinBuffer) {
        memmove(text_ + own, text, (size_t)add);
        text_[total] = '\0';
        return *this;
    }
    char* b = newBuffer(total);
    memcpy(b, text_, (size_t)own);
    memcpy(b + own, text, (size_t)add);
    take(b);
    return *this;
}

KlString& KlString::pad(long n, unsigned char fill) {
    long own = length();
    // n is the wanted total length, not the number of characters to add.
    if (n <= own) return *this;
    char* b = newBuffer(n);
    memcpy(b, text_, (size_t)own);
    memset(b + own, fill, (size_t)(n - own));
    take(b);
    return *this;
}

KlString& KlString::split(KlString& rest, unsigned char separator) {
    const char* at = (const char*)memchr(text_, separator, (size_t)length());
    if (at == nullptr) {
        if (&rest != this) rest.cpy("");
        return *this;
    }
    // Copied first because truncate frees the buffer that at points into. Splitting "a,b,c" at a
    // comma leaves "a" here and "b,c" in rest.
    KlString after(at + 1);
    truncate(at - text_);
    rest.cpy(after);
    return *this;
}

KlString& KlString::truncate(long n) {
    long own = length();
    if (n < 0 || n >= own) return *this;
    char* b = newBuffer(n);
    memcpy(b, text_, (size_t)n);
    take(b);
    return *this;
}

KlString& KlString::strip() {
    long own = length(), i = 0, j = own - 1;
    while (i < own && text_[i] == ' ') i++;
    // Empty or all-blank text returns unchanged, so the scan from the right is sure to meet a
    // non-blank.
    if (i == own) return *this;
    while (text_[j] == ' ') j--;
    if (i == 0 && j == own - 1) return *this;
    char* b = newBuffer(j - i + 1);
    memcpy(b, text_ + i, (size_t)(j - i + 1));
    take(b);
    return *this;
}

long KlString::contains(unsigned char c) const {
    // The terminator is searched too, so asking for 0 gives 1.
    return memchr(text_, c, (size_t)length() + 1) != nullptr ? 1 : 0;
}

long KlString::length() const { return (long)strlen(text_); }

char* KlString::text() const { return text_; }

long KlString::cmp(const KlString& other) const { return cmp(other.text_); }

long KlString::cmp(const char* text) const {
    // Null compares like an empty text.
    const char* o = text ? text : "";
    if (text_[0] == '\0') return o[0] == '\0' ? 0 : -1;
    if (o[0] == '\0') return 1;
    int r = strcmp(text_, o); // strcmp compares as unsigned char
    return r < 0 ? -1 : (r > 0 ? 1 : 0);
}

long KlString::operator==(const KlString& other) const { return cmp(other) == 0 ? 1 : 0; }

long KlString::operator!=(const KlString& other) const { return cmp(other) != 0 ? 1 : 0; }

KlString& KlString::operator=(const KlString& other) { return cpy(other); }

KlString& KlString::operator=(const char* text) { return cpy(text); }
