/* Reference vector, string conversions, attribute readers, XML platform start-up and file
   stamps of the repository code. */
#include <fcntl.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <new>

#include <xercesc/dom/DOMAttr.hpp>
#include <xercesc/dom/DOMElement.hpp>
#include <xercesc/dom/DOMNamedNodeMap.hpp>
#include <xercesc/util/PlatformUtils.hpp>
#include <xercesc/util/XMLString.hpp>

#include "klalloc.h"
#include "rpsread.h"

using namespace xercesc;

/* ---- CRefVector ------------------------------------------------------------------------ */

CRefVector::CRefVector(unsigned int initialMax, int adopt)
    : adopt(adopt), count(0), max(initialMax ? initialMax : 1), array(nullptr) {
    // A request for 0 slots still gets 1, so the array pointer is never null in a constructed
    // vector.
    array = static_cast<void**>(klCalloc("CRefVector", max, sizeof(void*)));
    if (array == nullptr) throw std::bad_alloc();
}

// Elements are freed only if the vector adopts them, and then with klFree, so an adopting vector
// may hold only blocks that klFree accepts. Otherwise they stay with their owner.
CRefVector::~CRefVector() {
    if (adopt)
        for (unsigned int i = 0; i < count; i++) klFree("CRefVector", array[i]);
    klFree("CRefVector", array);
}

// Grows as soon as count + n reaches max, so one slot stays spare after each call. The new size is
// the larger of count + n and max + 32: with max 10 and count 9, one more element gives 42 slots.
void CRefVector::ensureCapacity(unsigned int n) {
    if (count + n < max) return;
    unsigned int newMax = count + n > max + 32 ? count + n : max + 32;
    void** grown = static_cast<void**>(klCalloc("CRefVector", newMax, sizeof(void*)));
    if (grown == nullptr) {
        xhv_xcsPRBX("CRefVector::ensureCapacity()", 1, (int)newMax, (int)count, "out of memory", "",
                    "");
        throw std::bad_alloc();
    }
    // The old array is given up only after its pointers are copied. A failed allocation has thrown
    // by now and leaves the vector as it was.
    memcpy(grown, array, count * sizeof(void*));
    klFree("CRefVector", array);
    array = grown;
    max = newMax;
}

// Returns the new count, not the index: the first element added gives 1 and sits at index 0.
unsigned int CRefVector::addElement(void* element) {
    ensureCapacity(1);
    array[count++] = element;
    return count;
}

// An index equal to count appends; a larger one is reported and the element is not stored, so the
// caller still has it to release.
void CRefVector::insertElementAt(void* element, unsigned int index) {
    if (index > count) {
        KLTR_TEXT("CRefVector::insertElementAt(%ld) out of range[%ld]", (long)index, (long)count);
        xhv_xcsPRBX("CRefVector::insertElementAt()", 1, (int)index, (int)count,
                    "index out of range", "", "");
        return;
    }
    if (index == count) {
        addElement(element);
        return;
    }
    ensureCapacity(1);
    // Shifts the tail up by one slot. memmove is needed because the two ranges overlap.
    memmove(array + index + 1, array + index, (count - index) * sizeof(void*));
    array[index] = element;
    count++;
}

void CRefVector::removeElementAt(unsigned int index) {
    if (index >= count) {
        KLTR_TEXT("CRefVector::removeElementAt(%ld) out of range[%ld]", (long)index, (long)count);
        xhv_xcsPRBX("CRefVector::removeElementAt()", 1, (int)index, (int)count,
                    "index out of range", "", "");
        return;
    }
    // The element must be freed before the shift, which overwrites its slot. In an adopting vector
    // the caller's pointer to it is dead from here on.
    if (adopt) klFree("CRefVector", array[index]);
    memmove(array + index, array + index + 1, (count - index - 1) * sizeof(void*));
    array[--count] = nullptr;
}

// Keeps the array and its capacity, so the vector can be filled again without growing from the
// start.
void CRefVector::removeAllElements() {
    for (unsigned int i = 0; i < count; i++) {
        if (adopt) klFree("CRefVector", array[i]);
        array[i] = nullptr;
    }
    count = 0;
}

void* CRefVector::elementAt(unsigned int index) const {
    if (index >= count) {
        KLTR_TEXT("CRefVector::elementAt(%ld) out of range[%ld]", (long)index, (long)count);
        xhv_xcsPRBX("CRefVector::elementAt()", 1, (int)index, (int)count, "index out of range", "",
                    "");
        return nullptr;
    }
    return array[index];
}

/* ---- string conversions ---------------------------------------------------------------- */

RpsString rpsFromLocal(const char* bytes) {
    // Null bytes give an empty string. The transcoded buffer belongs to Xerces and goes back
    // through XMLString::release once it is copied.
    RpsString out;
    if (bytes == nullptr) return out;
    XMLCh* u = XMLString::transcode(bytes);
    if (u != nullptr) {
        out = u;
        XMLString::release(&u);
    }
    return out;
}

// A null bytes pointer counts as the empty string, so it equals an empty s.
int rpsStrEquals(const RpsString& s, const char* bytes) { return s == rpsFromLocal(bytes) ? 1 : 0; }

// Skips leading blanks, takes one optional sign and stops at the first non-digit: "-12x" gives
// -12. Text without digits gives 0, just like "0", so a caller can't tell the two apart.
int32_t rpsStrToInt(const RpsString& s) {
    size_t i = 0, n = s.size();
    while (i < n && (s[i] == u' ' || s[i] == u'\n' || s[i] == u'\t')) i++;
    int negative = 0;
    if (i < n && (s[i] == u'+' || s[i] == u'-')) negative = s[i++] == u'-';
    uint32_t value = 0; /* wraps like a 32-bit accumulator, never traps */
    for (; i < n && s[i] >= u'0' && s[i] <= u'9'; i++)
        value = value * 10u + (uint32_t)(s[i] - u'0');
    // Negating as unsigned keeps the wrap defined, also for the smallest 32-bit value.
    if (negative) value = 0u - value;
    return (int32_t)value;
}

// length counts the terminating zero. On 0 for lack of room the buffer still holds the whole
// characters that fitted, terminated.
int rpsStrToUtf8(const RpsString& s, char* buffer, int length) {
    if (buffer == nullptr || length < 1) return 0;
    int pos = 0;
    buffer[0] = 0;
    for (size_t i = 0; i < s.size(); i++) {
        uint32_t c = s[i];
        // A zero unit is left out, since it would end the C string early.
        if (c == 0) continue;
        size_t units = 1;
        if (c >= 0xD800 && c <= 0xDBFF && i + 1 < s.size() && s[i + 1] >= 0xDC00 &&
            s[i + 1] <= 0xDFFF) {
            // For example D83D DE00 gives 0x10000 + 0xF400 + 0x200 = 0x1F600, written below as F0
            // 9F 98 80.
            c = 0x10000 + ((c - 0xD800) << 10) + (s[i + 1] - 0xDC00); /* a surrogate pair */
            units = 2;
        } else if (c >= 0xD800 && c <= 0xDFFF) {
            c = 0xFFFD; /* a lone half is no character */
        }
        unsigned char b[4];
        int n;
        if (c < 0x80) {
            b[0] = (unsigned char)c;
            n = 1;
        } else if (c < 0x800) {
            b[0] = 0xC0 | (c >> 6);
            b[1] = 0x80 | (c & 0x3F);
            n = 2;
        } else if (c < 0x10000) {
            b[0] = 0xE0 | (c >> 12);
            b[1] = 0x80 | ((c >> 6) & 0x3F);
            b[2] = 0x80 | (c & 0x3F);
            n = 3;
        } else {
            b[0] = 0xF0 | (c >> 18);
            b[1] = 0x80 | ((c >> 12) & 0x3F);
            b[2] = 0x80 | ((c >> 6) & 0x3F);
            b[3] = 0x80 | (c & 0x3F);
            n = 4;
        }
        // The 1 is for the terminator: a three-byte character at pos 0 needs a length of at least
        // 4. Testing before the copy means no character is ever cut in half.
        if (pos + n + 1 > length) {
            KLTR_TEXT("buffer length too small in unicode conversion");
            return 0;
        }
        memcpy(buffer + pos, b, n);
        pos += n;
        buffer[pos] = 0;
        // Steps over the low half of a pair; the loop itself advances past the first unit.
        i += units - 1;
    }
    return 1;
}

// Copies by length without looking for a terminator and cuts at KLRPS_MAX_NAME, so out needs up to
// KLRPS_MAX_NAME + 2 bytes: two zeros follow the name. A null name or negative length gives an
// empty name.
void rpsCopyName(char* out, const char* name, int len) {
    if (len < 0 || name == nullptr) len = 0;
    if (len > KLRPS_MAX_NAME) len = KLRPS_MAX_NAME;
    memcpy(out, name ? name : "", (size_t)len);
    out[len] = 0;
    out[len + 1] = 0;
}

/* ---- attributes ------------------------------------------------------------------------ */

void rpsGetAttributeValue(const DOMNode* element, const XMLCh* name, RpsString& out) {
    // out is cleared first, so a missing attribute, an empty one and a node that is no element all
    // read as the empty string.
    out.clear();
    if (element == nullptr || element->getNodeType() != DOMNode::ELEMENT_NODE) return;
    const DOMAttr* a = static_cast<const DOMElement*>(element)->getAttributeNode(name);
    if (a != nullptr && a->getValue() != nullptr) out = a->getValue();
}

void rpsGetAttributeValue(const DOMNode* element, const char* name, RpsString& out) {
    // The converted name is a temporary that lives until the call returns, so its c_str() stays
    // valid throughout.
    rpsGetAttributeValue(element, rpsFromLocal(name).c_str(), out);
}

void rpsGetAttributes(const DOMNode* element, CRefVector* list) {
    const DOMNamedNodeMap* attrs = element ? element->getAttributes() : nullptr;
    if (attrs == nullptr) return;
    for (XMLSize_t i = 0; i < attrs->getLength(); i++) {
        const DOMNode* a = attrs->item(i);
        CRpsAttribute* attr = new CRpsAttribute;
        if (a->getNodeName()) attr->name = a->getNodeName();
        if (a->getNodeValue()) attr->value = a->getNodeValue();
        rpsAddOwned(list, attr);
    }
}

// The first entry with exactly this name wins. An absent name leaves out empty, as an empty value
// does.
void rpsFindAttribute(const CRefVector* list, const char* name, RpsString& out) {
    out.clear();
    RpsString key = rpsFromLocal(name);
    for (unsigned int i = 0; i < list->size(); i++) {
        const CRpsAttribute* a = list->at<CRpsAttribute>(i);
        if (a->name == key) {
            out = a->value;
            return;
        }
    }
}

/* ---- XML platform, system ids, file stamps --------------------------------------------- */

static int rpsXmlPlatformReady; /* set once XMLPlatformUtils::Initialize succeeded */

/* Once the platform runs, callers go on without the GLOBAL lock: the host-file lookup parses
   with no lock held. */
int rpsXmlPlatformInit() {
    // The acquire load pairs with the release store below: a thread that sees 1 also sees the
    // finished start-up.
    if (__atomic_load_n(&rpsXmlPlatformReady, __ATOMIC_ACQUIRE)) return 1;
    klLockGlobal();
    // Tested again under the lock, because another thread may have finished the start-up while
    // this one waited. After a failure the flag stays 0, so the next call tries again.
    if (!rpsXmlPlatformReady) {
        try {
            XMLPlatformUtils::Initialize();
            __atomic_store_n(&rpsXmlPlatformReady, 1, __ATOMIC_RELEASE);
        } catch (...) {
            KLTR_TEXT("XML Platform Utilities initialization error:");
        }
    }
    int ready = rpsXmlPlatformReady;
    klUnlockGlobal("rpsXmlPlatformInit");
    return ready;
}

// Turns backslashes into slashes for use as a system id. name must not be null, because strlen
// reads it.
RpsString rpsSystemId(const char* name) {
    RpsString id = rpsFromLocal(name);
    size_t n = strlen(name);
    for (size_t i = 0; i < id.size(); i++) {
        XMLCh c = id[i];
        // Some East Asian code pages show the backslash byte as a yen or won sign, so both count
        // as separators. For a replacement character the original byte at the same index decides.
        if (c == 0x00A5 || c == 0x20A9 || c == u'\\' || (c == 0xFFFD && i < n && name[i] == '\\'))
            id[i] = u'/';
    }
    return id;
}

// Needs a file that can be opened for reading, not merely one that exists. On failure out is all
// zero with valid 0, so a caller may test either the result or the field.
int rpsFileTime(const char* name, RpsFileTime* out) {
    memset(out, 0, sizeof *out);
    int fd = open(name, O_RDONLY | O_CLOEXEC | O_NONBLOCK); /* a FIFO does not hold it up */
    if (fd < 0) return 0;
    struct stat st;
    if (fstat(fd, &st) == 0) {
        out->seconds = st.st_mtim.tv_sec;
        out->nanoseconds = st.st_mtim.tv_nsec;
        out->size = st.st_size;
        out->valid = 1;
    }
    close(fd);
    return out->valid;
}
