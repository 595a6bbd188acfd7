// The export table of the C interface (lib/orx/api/kltexports.def) for tests: each row with
// its roles and one way to call it with a list of argument values, whatever its prototype.
#pragma once
#include <cstdint>
#include <functional>
#include <type_traits>
#include <utility>
#include <vector>

#include "klphl.h"
#include "klt.h"

namespace matrix {

// The roles of kltexports.def: the result first, then the arguments.
enum Role {
    RI,
    RV,
    H,
    PH,
    HP,
    HS,
    HM,
    L,
    N,
    BL,
    PL,
    S,
    SO,
    B,
    BO,
    PB,
    E,
    EO,
    PA,
    V,
    VD,
    CC,
    RR,
    I,
    CS,
    PI,
    FN,
    EC,
    EI
};
enum class Kind { NONE, SES, SRV, DST, MSG, POL, CON, LIB };
enum class Family { SES, OBJ, ONE, EXT, PHL, CS };

using Arg = std::intptr_t; // an integer argument, or a pointer's address

template <class T>
T asArg(Arg v) {
    if constexpr (std::is_pointer_v<T>)
        return reinterpret_cast<T>(v);
    else if constexpr (std::is_class_v<T>)
        return *reinterpret_cast<const T*>(v);
    else
        return static_cast<T>(v);
}

template <class R, class... A, std::size_t... Ix>
long callWith(R (*fn)(A...), const std::vector<Arg>& a, std::index_sequence<Ix...>) {
    if constexpr (std::is_void_v<R>) {
        fn(asArg<A>(a[Ix])...);
        return 0;
    } else {
        return static_cast<long>(fn(asArg<A>(a[Ix])...));
    }
}

struct Export {
    const char* name;
    Kind kind;
    Family family;
    std::vector<Role> args; // without the result's role
    std::size_t arity;      // of the prototype
    std::function<long(const std::vector<Arg>&)> call;
};

template <class R, class... A>
Export row(const char* name, Kind kind, Family family, std::vector<Role> roles, R (*fn)(A...)) {
    std::vector<Role> args;
    for (std::size_t i = 1; i < roles.size(); i++)
        if (roles[i] != VD) args.push_back(roles[i]);
    return {name, kind, family, args, sizeof...(A), [fn](const std::vector<Arg>& a) {
                return callWith(fn, a, std::index_sequence_for<A...>{});
            }};
}

inline const std::vector<Export>& exports() {
#define KLT_LIST(...) __VA_ARGS__
#define KLT_EXPORT(name, kind, family, signature) \
    row(#name, Kind::kind, Family::family, {KLT_LIST signature}, &name),
    static const std::vector<Export> table = {
#include "kltexports.def"
    };
#undef KLT_EXPORT
#undef KLT_LIST
    return table;
}

} // namespace matrix
