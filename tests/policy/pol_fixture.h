// Shared helpers of the policy-area tests: the object kinds as a table, status blocks.
#pragma once
#include <gtest/gtest.h>

#include <string>

#include "klpol.h"

namespace poltest {

inline KLERRCODE okBlock(int32_t component = 0) { return KLERRCODE{1, KL_ERR_OK, 0, component}; }

// One object type of the frame, driven through its own operations.
struct Kind {
    const char* name;
    int32_t (*create)(int, int, char*, KLERRCODE*);
    int (*destroy)(int32_t*, KLERRCODE*);
    int (*clear)(int32_t, KLERRCODE*);
    int (*setLast)(int32_t, KLERRCODE); // NULL when the type has none
    const klObjKind* obj;               // to read a record's last error directly
    int32_t handleError;
    int32_t nameLenError;
    int32_t component;
};

inline const Kind kKinds[] = {
    {"policy", klTzPolCreate, klTzPolDelete, klTzPolClearErrorCodes, klTzPolSetLastError,
     &klPolKind, KL_ERR_POLICY_HANDLE_ERR, KL_ERR_POL_NAME_LEN_ERR, KL_COMP_POLICY},
    {"library", klTzLibCreate, klTzLibDelete, klTzLibClearErrorCodes, nullptr, &klLibKind,
     KL_ERR_UNEXPECTED_ERR, KL_ERR_LIB_NAME_LEN_ERR, KL_COMP_LIBRARY},
    {"connection", klTzConCreate, klTzConDelete, klTzConClearErrorCodes, klTzConSetLastError,
     &klConKind, KL_ERR_CONNECTION_HANDLE_ERR, KL_ERR_CON_NAME_LEN_ERR, KL_COMP_CONNECTION},
};

inline int32_t make(const Kind& k, const std::string& name) {
    KLERRCODE s;
    int32_t h = k.create(0, -1, const_cast<char*>(name.c_str()), &s);
    EXPECT_NE(0, h) << k.name << " " << std::hex << s.code;
    return h;
}

// The record's last error, read directly.
inline KLERRCODE lastError(const Kind& k, int32_t h) {
    void* rec = klObjResolve(k.obj, h, nullptr);
    EXPECT_NE(nullptr, rec);
    return rec ? *klObjLastError(k.obj, rec) : KLERRCODE{};
}

inline void PrintTo(const Kind& k, std::ostream* os) { *os << k.name; }

inline std::string kindName(const ::testing::TestParamInfo<Kind>& info) { return info.param.name; }

} // namespace poltest
