// Helpers of the session tests that only need the exported calls (they link libklt.so): a
// data directory with the local host file and its dtd, sessions made in it, the families of
// named objects as one table.
#pragma once
#include <dirent.h>
#include <gtest/gtest.h>

#include <string>

#include "../common/testutil.h"
#include "klt.h"

namespace sestest {

inline void writeFile(const std::string& path, const std::string& text) {
    FILE* f = std::fopen(path.c_str(), "w");
    ASSERT_NE(nullptr, f) << path;
    std::fwrite(text.data(), 1, text.size(), f);
    std::fclose(f);
}

inline void copyFile(const std::string& from, const std::string& to) {
    writeFile(to, kltest::readFile(from));
}

inline std::string fixture(const char* name) {
    return std::string(KLT_FIXTURES) + "/session/" + name;
}

// A fresh directory holding "klthost.xml" and "klt.dtd" (emptied at every call: a test may go
// through several); KLT_DATA_PATH points at it so that sessions created without paths find
// them.
inline std::string dataDir() {
    std::string dir = kltest::scratchDir("data");
    copyFile(fixture("klthost.xml"), dir + "/klthost.xml");
    copyFile(fixture("klt.dtd"), dir + "/klt.dtd");
    setenv("KLT_DATA_PATH", dir.c_str(), 1);
    unsetenv("KLT_REPOSITORY");
    unsetenv("KLT_HOST");
    return dir;
}

// The text of the first trace file ("*.TRC") in a directory; "" when there is none.
inline std::string traceText(const std::string& dir) {
    std::string text;
    DIR* d = opendir(dir.c_str());
    for (dirent* e = d ? readdir(d) : nullptr; e != nullptr && text.empty(); e = readdir(d)) {
        std::string name = e->d_name;
        if (name.size() > 4 && name.compare(name.size() - 4, 4, ".TRC") == 0)
            text = kltest::readFile(dir + "/" + name);
    }
    if (d) closedir(d);
    return text;
}

struct Codes {
    KLLONG cc = -1, rr = -1;
};

// A session in the data directory; fails the test when creation does not succeed.
inline KLHSES newSession(const char* name = "SES") {
    Codes c;
    KLHSES h = klSesCreate(const_cast<char*>(name), &c.cc, &c.rr);
    EXPECT_EQ(0, c.cc) << c.rr;
    EXPECT_NE(0, h);
    return h;
}

inline char* str(const std::string& s) { return const_cast<char*>(s.c_str()); }

typedef int32_t (*CreateFn)(KLHSES, const char*, KLLONG*, KLLONG*);
typedef int (*DeleteFn)(KLHSES, int32_t*, KLLONG*, KLLONG*);

// One family of named objects with its codes.
struct Family {
    const char* label;
    CreateFn create;
    CreateFn get;
    DeleteFn del;
    const char* defaultName;
    KLLONG invalidReason, notFoundReason, notUniqueReason;
    int synonym;            // 0: none
    const char* systemName; // the session's default of this family
    KLLONG reposReason;     // creation under an undefined name with a repository
};

inline const Family families[] = {
    {"policy", klSesCreatePolicy, klSesGetPolicyHandle, klSesDeletePolicy, "KLT.SYSTEM.POLICY", 7,
     20, 26, KLH_DEFAULT_POLICY, "SYSTEM.DEFAULT.POLICY", 405},
    {"message", klSesCreateMessage, klSesGetMessageHandle, klSesDeleteMessage,
     "DEFAULT.MESSAGE.NAME", 8, 19, 25, KLH_DEFAULT_SEND_MESSAGE, "SYSTEM.DEFAULT.SEND.MESSAGE", 0},
    {"sender", klSesCreateSender, klSesGetSenderHandle, klSesDeleteSender, "KLT.SYSTEM.SENDER", 3,
     18, 21, KLH_DEFAULT_SENDER, "SYSTEM.DEFAULT.SENDER", 406},
    {"receiver", klSesCreateReceiver, klSesGetReceiverHandle, klSesDeleteReceiver,
     "KLT.SYSTEM.RECEIVER", 4, 18, 22, KLH_DEFAULT_RECEIVER, "SYSTEM.DEFAULT.RECEIVER", 407},
    {"distlist", klSesCreateDistList, klSesGetDistListHandle, klSesDeleteDistList,
     "DEFAULT.DISTRIBUTION.LIST.NAME", 10, 18, 27, 0, nullptr, 408},
    {"publisher", klSesCreatePublisher, klSesGetPublisherHandle, klSesDeletePublisher,
     "KLT.SYSTEM.PUBLISHER", 5, 18, 23, KLH_DEFAULT_PUBLISHER, "SYSTEM.DEFAULT.PUBLISHER", 409},
    {"subscriber", klSesCreateSubscriber, klSesGetSubscriberHandle, klSesDeleteSubscriber,
     "KLT.SYSTEM.SUBSCRIBER", 6, 18, 24, KLH_DEFAULT_SUBSCRIBER, "SYSTEM.DEFAULT.SUBSCRIBER", 410},
};
enum { F_POLICY, F_MESSAGE, F_SENDER, F_RECEIVER, F_DISTLIST, F_PUBLISHER, F_SUBSCRIBER };

// A session and another one, and the family calls with their codes.
class SesObjects : public ::testing::Test {
  protected:
    void SetUp() override {
        dataDir();
        ses = newSession();
        other = newSession("OTHER");
    }
    void TearDown() override {
        KLLONG cc, rr;
        klSesDelete(&ses, &cc, &rr);
        klSesDelete(&other, &cc, &rr);
    }
    int32_t create(const Family& f, const char* name, KLLONG expectCc = 0) {
        KLLONG cc = -1, rr = -1;
        int32_t h = f.create(ses, const_cast<char*>(name), &cc, &rr);
        EXPECT_EQ(expectCc, cc) << f.label << " [" << (name ? name : "NULL") << "] " << rr;
        return h;
    }
    KLLONG lookup(const Family& f, const char* name, int32_t* h) {
        KLLONG cc = -1, rr = -1;
        *h = f.get(ses, const_cast<char*>(name), &cc, &rr);
        return rr;
    }
    KLLONG del(const Family& f, int32_t* h, KLHSES in = 0) {
        KLLONG cc = -1, rr = -1;
        int ok = f.del(in ? in : ses, h, &cc, &rr);
        EXPECT_EQ(ok, cc != 2);
        return rr;
    }
    KLHSES ses = 0, other = 0;
};

} // namespace sestest
