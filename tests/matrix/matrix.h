// One call of an export, built from its roles: every buffer and out-parameter of the caller
// between guard bytes, so that a write outside it, or a write the caller was not due, shows.
#pragma once
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "exports.h"

extern "C" int32_t klMatrixTraceDepth(void);

namespace matrix {

constexpr std::size_t kGuard = 16;
constexpr unsigned char kFill = 0xA5;

// size bytes for the callee between two guards, all of one fill byte until the call.
struct Guarded {
    std::vector<unsigned char> bytes;
    explicit Guarded(std::size_t size) : bytes(size + 2 * kGuard, kFill) {}
    unsigned char* inner() { return bytes.data() + kGuard; }
    std::size_t size() const { return bytes.size() - 2 * kGuard; }
    bool guardsIntact() const {
        for (std::size_t i = 0; i < kGuard; i++)
            if (bytes[i] != kFill || bytes[bytes.size() - 1 - i] != kFill) return false;
        return true;
    }
    std::vector<unsigned char> before; // the bytes as the call was given them
    void seal() { before = bytes; }
    bool untouched() const { return bytes == before; }
    int32_t int32() const {
        int32_t v;
        std::memcpy(&v, bytes.data() + kGuard, sizeof v);
        return v;
    }
};

// What a call is given beside the roles' defaults.
struct Given {
    int32_t handle = 0; // H, or what PH points at
    bool nullPointerAt = false;
    std::size_t nullArg = 0; // the argument given NULL when nullPointerAt
    KLLONG length = 3;       // N: the length of the 3-byte input "ABC"
    KLLONG bufferLength = 8; // BL: the size of the buffer after it
    std::size_t room = 8;    // the bytes of each output buffer
};

static int phlFunction(void*, int, char*, int, char*, int, char*, void*, void*, int*, int*) {
    return 1;
}

// The arguments of one call; the buffers live as long as it does.
struct Call {
    const Export& e;
    std::vector<Arg> args;
    std::vector<Guarded> out;         // one per argument: its buffer, or an empty one
    std::vector<Guarded> elemBuffers; // name, value and type buffers of an element block
    KLELEM elem{};
    KLERRCODE status{1, 0, 0, 0};
    KLERRI info{};
    char input[4] = "ABC"; // a NUL-terminated text, where no length goes with it
    std::vector<std::unique_ptr<char[]>> sized; // texts and data as long as their length
    long result = -99;
    int32_t depthBefore = 0, depthAfter = 0;

    Call(const Export& x, const Given& g) : e(x) {
        for (std::size_t i = 0; i < e.args.size(); i++) {
            std::size_t room = 0;
            switch (e.args[i]) {
                case PH:
                case PL:
                case CC:
                case RR:
                case PI: room = sizeof(int32_t); break;
                case SO:
                case BO: room = g.room; break;
                case PB: room = sizeof(void*); break;
                case E:
                case EO: room = sizeof(KLELEM); break;
                default: break;
            }
            out.emplace_back(room);
        }
        for (int k = 0; k < 3; k++) elemBuffers.emplace_back(g.room);
        for (std::size_t i = 0; i < e.args.size(); i++) args.push_back(value(i, g));
        if (g.nullPointerAt) args[g.nullArg] = 0;
        for (Guarded& b : out) b.seal();
        for (Guarded& b : elemBuffers) b.seal();
    }

    Arg value(std::size_t i, const Given& g) {
        switch (e.args[i]) {
            case H: return g.handle;
            case PH: std::memcpy(out[i].inner(), &g.handle, sizeof g.handle); return addr(i);
            case N: return g.length;
            case BL: return g.bufferLength;
            case S:
            case B:
                if (i > 0 && e.args[i - 1] == N) return sizedInput(g.length);
                return reinterpret_cast<Arg>(input);
            case CS: return reinterpret_cast<Arg>(input);
            case SO:
            case BO: return addr(i);
            case E:
            case EO: return elemArg(i, g);
            case FN: return reinterpret_cast<Arg>(&phlFunction);
            case EC: return reinterpret_cast<Arg>(&status);
            case EI: return reinterpret_cast<Arg>(&info);
            default: return out[i].size() ? addr(i) : 0;
        }
    }
    Arg addr(std::size_t i) { return reinterpret_cast<Arg>(out[i].inner()); }

    // length bytes of "ABC..." on the heap, with nothing after them; a NUL-terminated "ABC"
    // for a negative length.
    Arg sizedInput(KLLONG length) {
        const std::size_t n = length < 0 ? 4 : static_cast<std::size_t>(length);
        sized.emplace_back(new char[n]);
        std::memset(sized.back().get(), 'A', n);
        if (length < 0) std::memcpy(sized.back().get(), "ABC", 4);
        return reinterpret_cast<Arg>(sized.back().get());
    }

    // An element block with "ABC" (as much as fits) as name, value and type, each in a
    // guarded buffer of the room given, whose size the block gives as its buffer length.
    Arg elemArg(std::size_t i, const Given& g) {
        KLELEM b{};
        std::memcpy(b.strucId, KLELEM_STRUC_ID, 8);
        b.version = KLELEM_VERSION_1;
        const KLLONG n = g.room < 3 ? static_cast<KLLONG>(g.room) : 3;
        char* p[3];
        for (int k = 0; k < 3; k++) {
            p[k] = reinterpret_cast<char*>(elemBuffers[k].inner());
            std::memcpy(p[k], input, n);
        }
        b.pName = p[0], b.pValue = p[1], b.pType = p[2];
        b.nameLength = b.valueLength = b.typeLength = n;
        b.nameBuffLen = b.valueBuffLen = b.typeBuffLen = g.bufferLength;
        std::memcpy(out[i].inner(), &b, sizeof b);
        return addr(i);
    }

    void run() {
        depthBefore = klMatrixTraceDepth();
        result = e.call(args);
        depthAfter = klMatrixTraceDepth();
    }

    // The completion and reason codes, -1 when not written or not asked for.
    KLLONG code(Role r) const {
        for (std::size_t i = 0; i < e.args.size(); i++)
            if (e.args[i] == r) return out[i].untouched() ? -1 : out[i].int32();
        return -1;
    }
    std::string outsideWrites() const {
        std::string s;
        for (std::size_t i = 0; i < out.size(); i++)
            if (!out[i].guardsIntact()) s += " argument " + std::to_string(i + 1);
        for (std::size_t k = 0; k < elemBuffers.size(); k++)
            if (!elemBuffers[k].guardsIntact()) s += " element buffer " + std::to_string(k);
        return s;
    }
};

} // namespace matrix
