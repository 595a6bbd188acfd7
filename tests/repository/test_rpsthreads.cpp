/* Eight sessions' threads read one shared tree while other sessions come and go, the file
   changes and the shared tree is loaded again: every answer stays right. */
#include <atomic>
#include <thread>
#include <vector>

#include "rps_test.h"

TEST(RpsThreads, SharedTreeWhileSessionsComeAndGo) {
    const std::string repos = scratch() + "/full.xml", host = scratch() + "/klthost.xml";
    const std::string other = scratch() + "/other.xml";
    copyFile(fixture("full.xml"), other);
    KLHRPS shared = openTree(repos, host);
    ASSERT_NE(nullptr, shared);
    std::atomic<int> wrong{0};
    std::atomic<bool> done{false};
    auto check = [&](bool ok) {
        if (!ok) wrong++;
    };

    auto session = [&](int n) {
        const char* members[] = {"SP.0", "SP.3", "SP.1"};
        for (int i = 0; i < 40; i++) {
            KLERRCODE st;
            KLHRPS t = klRpsCreate(0, 0, 0, -1, "S", -1, repos.c_str(), -1, host.c_str(), &st);
            if (t == nullptr) {
                wrong++;
                continue;
            }
            int32_t isOpen = 0;
            klRpsGetIsOpen(t, 0, &isOpen, &st);
            if (!isOpen) check(klRpsOpen(t, 0, 0, -1, repos.c_str(), -1, host.c_str(), &st));
            for (KLHRPS q : {t, shared}) {
                std::string name;
                check(objectName(q, "DL.1", KLRPS_DISTLIST, KLRPS_SENDER, (i + n) % 3, &name) ==
                          KL_ERR_OK &&
                      name == members[(i + n) % 3]);
                check(objectName(q, "SUB.1", KLRPS_SUBSCRIBER, KLRPS_RECEIVER, 0, &name) ==
                          KL_ERR_OK &&
                      name == "SP.2");
                int32_t count = 0;
                check(countOf(q, "POL.W0", KLRPS_POLICY, KLRPS_INVOCATION, &count) == KL_ERR_OK &&
                      count == 2);
                ConnDefn d;
                memset(&d, 0, sizeof d);
                check(klRpsGetConnectionDefn(q, 0, -1, "POL.W1", 0, 0, &d, &st) &&
                      strcmp(d.name, "CONNECTIONNAME.1") == 0);
                int32_t pol = fakeCreate(KL_HTYPE_POLICY);
                check(updateObject(q, "POL.W1", KLRPS_POLICY, pol) == KL_ERR_OK &&
                      fakeSnapshot(pol).ints[105] == 7);
                fakeDelete(pol);
            }
            check(klRpsDelete(&t, 0, &st));
        }
    };
    /* Sessions on another file, changes to the file, and reloads of the shared tree. */
    auto churn = [&] {
        for (int i = 0; !done; i++) {
            KLERRCODE st;
            KLHRPS t = klRpsCreate(0, 0, 0, -1, "C", -1, other.c_str(), -1, host.c_str(), &st);
            check(t != nullptr && klRpsOpen(t, 0, 0, -1, other.c_str(), -1, host.c_str(), &st));
            check(klRpsDelete(&t, 0, &st));
            if (i % 4 == 0) touch(repos, i);
            check(klRpsOpen(shared, 0, 0, -1, repos.c_str(), -1, host.c_str(), &st));
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
    };
    std::vector<std::thread> threads;
    for (int n = 0; n < 8; n++) threads.emplace_back(session, n);
    std::thread changer(churn);
    for (auto& t : threads) t.join();
    done = true;
    changer.join();
    EXPECT_EQ(0, wrong.load());
    EXPECT_EQ(1, [&] {
        KLERRCODE st;
        int32_t o = 0;
        klRpsGetIsOpen(shared, 0, &o, &st);
        return o;
    }());
    releaseTree(shared);
}

/* Host files are read while another thread holds the GLOBAL lock, several at once: the lookup
   takes no lock of the library's, and each answer stays right. (The XML platform starts with
   the first lookup, under the lock; that one comes first.) */
TEST(RpsThreads, HostFilesAreReadBesideTheGlobalLock) {
    const std::string host = scratch() + "/klthost.xml";
    auto lookUp = [&] {
        char qm[64];
        int32_t len = 0;
        KLERRCODE st;
        return klRpsMapHostName(nullptr, 0, 0, -1, host.c_str(), -1, "CONNECTIONNAME.0", 63, &len,
                                qm, &st) &&
               std::string(qm, (size_t)len) == "QM.ZERO";
    };
    ASSERT_TRUE(lookUp());
    klLockGlobal();
    std::atomic<int> right{0};
    std::vector<std::thread> threads;
    for (int n = 0; n < 4; n++)
        threads.emplace_back([&] {
            for (int i = 0; i < 20; i++) right += lookUp();
        });
    for (auto& t : threads) t.join();
    klUnlockGlobal("HostFilesAreReadBesideTheGlobalLock");
    EXPECT_EQ(80, right.load());
}
