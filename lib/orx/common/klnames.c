/* Name checks, put date and time, the traced sleep, and names as traces show them. */
#include <ctype.h>
#include <stdio.h>
#include <string.h>
#include <strings.h>

#include "klnames.h"

/* Zero or a negative time returns at once, though entry and exit are still traced. */
void xhvSleep(int milliseconds) {
    static const char fn[] = "xhvSleep";
    KLTR_ENTRY(fn);
    if (milliseconds > 0) klPcSleep(milliseconds);
    KLTR_EXIT(fn, KL_ERR_OK);
}

/* Month lengths of a year that begins on 1 March. */
static const int monthDays[12] = {31, 30, 31, 30, 31, 31, 30, 31, 30, 31, 31, 29};

/* Writes the date as YYYYMMDD and the time as HHMMSShh, hh being hundredths of a second. Both
   arrays are filled to their 8 characters with no terminator, so callers must not treat them as C
   strings. A negative time counts as 0, which gives 19700101. */
void klFormatPutDateTime(int64_t s, int milliseconds, char date[8], char time[8]) {
    char buf[24];
    int64_t d, k, r;
    int year, month, day, j = 0;
    if (s < 0) s = 0;
    if (milliseconds < 0) milliseconds = 0;
    if (milliseconds > 999) milliseconds = 999;
    snprintf(buf, sizeof(buf), "%02d%02d%02d%02d", (int)((s / 3600) % 24), (int)((s / 60) % 60),
             (int)(s % 60), milliseconds / 10);
    memcpy(time, buf, 8);
    /* Four-year cycles beginning on 1 March 1968, the day after a leap day. */
    d = s / 86400 + 671;
    /* k is the day within the four-year cycle; adding 59, the days of January and February, moves
       the year's change from 1 March to 1 January. For s = 0, d and k are 671, and (671 + 59) /
       365 = 2 gives 1970. */
    k = d % 1461;
    year = (int)(1968 + 4 * (d / 1461) + (k + 59) / 365);
    /* The last day of a cycle is the leap day; k % 365 would be 0 there and come out as 1 March. */
    if (k == 1460) {
        month = 2;
        day = 29;
    } else {
        r = k % 365;
        while (r >= monthDays[j]) r -= monthDays[j++];
        /* j counts months from March. For k = 671, r starts at 306, the ten months from March to
           December use it up, and j = 10 gives month 1, day 1. */
        month = (j + 2) % 12 + 1;
        day = (int)r + 1;
    }
    snprintf(buf, sizeof(buf), "%04d%02d%02d", year % 10000, month, day);
    memcpy(date, buf, 8);
}

int xhvQueryPutDateTime(char date[8], char time[8]) {
    static const char fn[] = "xhvQueryPutDateTime";
    int64_t s;
    int ms;
    KLTR_ENTRY(fn);
    klPcUtcNow(&s, &ms);
    klFormatPutDateTime(s, ms, date, time);
    KLTR_EXIT(fn, 0);
    return 0;
}

/* Character classes of names. */
enum { NAME_INVALID = 0, NAME_VALID, NAME_BLANK, NAME_WILD };

static int nameClass(unsigned char c) {
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' ||
        c == '/' || c == '_' || c == '%')
        return NAME_VALID;
    if (c == ' ') return NAME_BLANK;
    if (c == '*') return NAME_WILD;
    return NAME_INVALID;
}

/* Returns 1 for an acceptable name, 0 otherwise. The first character outside the valid class
   decides the case, and only blanks may follow it: "AB  " passes, "A B" does not. A length below 1
   passes before the NULL check, so a NULL name is accepted there. */
int klCheckValidName(const char* name, int length, int blankNameAllowed, int wildCardAllowed) {
    static const char fn[] = "klCheckValidName";
    const unsigned char* p = (const unsigned char*)name;
    int i = 0, j, cls, result;
    KLTR_ENTRY(fn);
    if (length < 1) {
        KLTR_EXIT(fn, 1);
        return 1;
    }
    if (name == NULL) {
        KLTR_TEXT("unexpected NULL parameter");
        KLTR_EXIT(fn, 0);
        return 0;
    }
    while (i < length && nameClass(p[i]) == NAME_VALID) i++;
    if (i == length) {
        KLTR_EXIT(fn, 1);
        return 1;
    }
    cls = nameClass(p[i]);
    if (cls == NAME_INVALID) {
        KLTR_TEXT("Name has invalid character[0x%x] at index[%d]", (unsigned)p[i], i);
        KLTR_EXIT(fn, 0);
        return 0;
    }
    /* This holds after a wild-card too, so "AB* " can pass but "AB**" and "A*B" cannot. */
    for (j = i + 1; j < length; j++) {
        if (p[j] != ' ') {
            KLTR_TEXT("Name cannot have embedded blanks or wild-cards");
            KLTR_EXIT(fn, 0);
            return 0;
        }
    }
    if (cls == NAME_BLANK) {
        /* With i at 0 the whole name is blank, which the caller must have allowed. */
        result = i > 0 || blankNameAllowed;
        if (!result) KLTR_TEXT("Name can only have trailing blanks");
    } else {
        result = wildCardAllowed != 0;
        if (!result) KLTR_TEXT("Wild-cards not allowed for this name");
    }
    KLTR_EXIT(fn, result);
    return result;
}

int klCheckAllBlanks(const char* name, int length) {
    int i;
    if (length <= 0) return 1;
    if (name == NULL) return 0;
    for (i = 0; i < length; i++) {
        if (name[i] != ' ') return 0;
    }
    return 1;
}

/* An extension's name as a trace may show it: letters, digits, '-' and '.', a '!' before. */
static int plainExtensionName(const char* name, size_t len) {
    if (len > 0 && name[0] == '!') {
        name++;
        len--;
    }
    if (len == 0 || len > 32) return 0;
    for (size_t i = 0; i < len; i++)
        if (!isalnum((unsigned char)name[i]) && name[i] != '-' && name[i] != '.') return 0;
    return 1;
}

const char* klTraceName(const char* name, char* buffer, size_t size) {
    if (size == 0) return buffer;
    buffer[0] = '\0';
    if (name == NULL) return buffer;
    const char* exts = name;
    int marks = 0;
    if (strncasecmp(name, "ldap:", 5) == 0) {
        /* the extensions follow the fourth '?' of the URL */
        while (marks < 4 && (exts = strchr(exts, '?')) != NULL) {
            exts++;
            marks++;
        }
    }
    if (marks < 4 || exts == NULL) {
        snprintf(buffer, size, "%s", name);
        return buffer;
    }
    size_t used = (size_t)snprintf(buffer, size, "%.*s", (int)(exts - name), name);
    for (const char* e = exts; *e && used < size;) {
        size_t len = strcspn(e, ",");
        size_t nameLen = strcspn(e, "=,");
        const char* shown = plainExtensionName(e, nameLen) ? e : "...";
        int shownLen = shown == e ? (int)nameLen : 3;
        /* snprintf returns the length it wanted, so used can pass size once the text is cut; the
           loop condition then stops before size - used wraps round. */
        used += (size_t)snprintf(buffer + used, size - used, "%s%.*s%s", e == exts ? "" : ",",
                                 shownLen, shown, nameLen < len ? "=..." : "");
        e += len;
        if (*e == ',') e++;
    }
    return buffer;
}
