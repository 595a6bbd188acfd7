// Internal to kltclass: the trace frame every method runs (entry line, incoming traces,
// returned values, exit line on every path).
#ifndef KLTCFRAME_H
#define KLTCFRAME_H

#include "kltclass.h"

namespace kltc {

// The trace of a destructor: its label, the destructor line for the object, exit KL_ERR_OK.
void destructorTrace(const char* label, const char* className, const void* object);

// Formats one trace line (at most 600 bytes) and writes it through xhvtr_text.
void traceLine(const char* format, ...) __attribute__((format(printf, 1, 2)));

class Frame {
  public:
    explicit Frame(const char* label);
    ~Frame(); // exit trace with exitCode, else with rc; none after noExitLine()
    Frame(const Frame&) = delete;
    Frame& operator=(const Frame&) = delete;

    void in(const char* name, const char* text);
    void in(const char* name, long value);
    void ref(const char* name, const void* address);
    void returned(const char* name, long value);
    void returned(const char* name, const char* text);
    void constructed(const char* className, const void* object);
    void destroyed(const char* className, const void* object);

    const char* label;
    KLLONG cc = 0;
    KLLONG rc = 0;
    bool fixedExit = false;
    int exitCode = 0;
    void exitWith(int code) {
        fixedExit = true;
        exitCode = code;
    }
    // The method ends without an exit line (an exception from an inner method passing through).
    bool exitLine = true;
    void noExitLine() { exitLine = false; }
};

// The method label an object keeps after a failing call (KlObject::methodName_). Threads may
// share an object wherever they may share its core object, so the text is written and read
// only under a lock: two threads failing at once never free its buffer twice, and a reader
// never sees it half written.
void keepMethod(KlString& field, const char* label);
KlString keptMethod(const KlString& field);

// A zeroed text buffer one byte longer than the length passed to the core, so that a text
// that fills the length exactly still ends in a NUL.
template <int N>
struct TextBuffer {
    char text[N + 1] = {};
    static constexpr KLLONG length = N;
};

} // namespace kltc

#endif
