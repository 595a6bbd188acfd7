// Real sessions of the class library tests: a scratch directory per test holding the
// stand-in's store and the repository of fixtures/kltclass, queues on QM.CLS, a factory whose
// data directory is that directory, and one opened session.
#pragma once
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "../common/file_text.h"
#include "../hvqm/hvqm_fixture.h"
#include "hvqmctl.h"
#include "kltclass.h"

namespace clstest {

constexpr const char* kQmgr = "QM.CLS";

using kltest::readFile;

inline void copyFixture(const std::string& from, const std::string& to) {
    kltest::copyFile(std::string(KLT_FIXTURES) + "/" + from, to);
}

// The text of a KlString or a KlBytes.
inline std::string str(const KlString& s) { return s.text(); }
inline std::string str(const KlBytes& b) {
    return std::string((const char*)b.dataPtr(), (size_t)b.length());
}

// What an exception carries, for comparisons in tables.
struct Thrown {
    std::string cls, method, text;
    int cc = -1, rc = -1;
};
inline bool operator==(const Thrown& a, const Thrown& b) {
    return a.cls == b.cls && a.method == b.method && a.text == b.text && a.cc == b.cc &&
           a.rc == b.rc;
}
inline std::ostream& operator<<(std::ostream& o, const Thrown& t) {
    return o << "{" << t.cls << ", " << t.method << ", \"" << t.text << "\", " << t.cc << ", "
             << t.rc << "}";
}
inline Thrown thrown(const KlException& e) {
    Thrown t;
    t.cls = str(e.getClassName());
    t.method = str(e.getMethodName());
    t.text = str(e.getStatusText());
    t.cc = e.getCompletionCode();
    t.rc = e.getReasonCode();
    return t;
}

inline Thrown T(const char* cls, const char* method, const char* text, int cc, int rc) {
    Thrown t;
    t.cls = cls;
    t.method = method;
    t.text = text;
    t.cc = cc;
    t.rc = rc;
    return t;
}

// What a call that must fail threw as KlErrorException (completion code -1: nothing).
inline Thrown failure(const std::function<void()>& call) {
    try {
        call();
    } catch (const KlErrorException& e) {
        return thrown(e);
    }
    return Thrown();
}

class ClsTest : public ::testing::Test {
  protected:
    std::string dir;
    std::unique_ptr<KlSessionFactory> factory;
    KlSession* ses = nullptr;
    KlPolicy* wait = nullptr;

    // Objects made through the helpers below; deleted newest first before their session (a
    // session's deletion frees none of them).
    struct Owned {
        const void* object;
        KlSession* session;
        std::function<void()> drop;
    };
    std::vector<Owned> owned;
    template <class T>
    T* own(KlSession* s, T* object, void (KlSession::*del)(T**)) {
        owned.push_back({object, s, [s, object, del] {
                             T* p = object;
                             (s->*del)(&p);
                         }});
        return object;
    }
    KlSession* in(KlSession* s) const { return s ? s : ses; }
    KlSender* sender(const char* n, KlSession* s = nullptr) {
        return own(in(s), in(s)->createSender(n), &KlSession::deleteSender);
    }
    KlReceiver* receiver(const char* n, KlSession* s = nullptr) {
        return own(in(s), in(s)->createReceiver(n), &KlSession::deleteReceiver);
    }
    KlPolicy* policy(const char* n, KlSession* s = nullptr) {
        return own(in(s), in(s)->createPolicy(n), &KlSession::deletePolicy);
    }
    KlPublisher* publisher(const char* n, KlSession* s = nullptr) {
        return own(in(s), in(s)->createPublisher(n), &KlSession::deletePublisher);
    }
    KlSubscriber* subscriber(const char* n, KlSession* s = nullptr) {
        return own(in(s), in(s)->createSubscriber(n), &KlSession::deleteSubscriber);
    }
    KlDistributionList* list(const char* n, KlSession* s = nullptr) {
        return own(in(s), in(s)->createDistributionList(n), &KlSession::deleteDistributionList);
    }
    // A message with the data written into it.
    KlMessage* message(const char* n, const std::string& data = "", KlSession* s = nullptr) {
        KlMessage* m = own(in(s), in(s)->createMessage(n), &KlSession::deleteMessage);
        KlBytes b((const unsigned char*)data.data(), (long)data.size());
        if (!data.empty()) m->writeBytes(b);
        return m;
    }
    // Deletes the objects of a session (all sessions: NULL) made through the helpers.
    void release(KlSession* s) {
        for (size_t i = owned.size(); i-- > 0;) {
            if (s != nullptr && owned[i].session != s) continue;
            Owned o = owned[i];
            owned.erase(owned.begin() + (long)i);
            try {
                o.drop();
            } catch (const KlException& e) {
                ADD_FAILURE() << "object delete: " << thrown(e);
            }
        }
    }

    // The directory, queues and files, and a factory over them; the trace written there when
    // asked (before the first session of the process).
    void prepare(int traceLevel = 0) {
        dir = hvqmTestDir();
        setenv(HVQM_DATA_PATH_ENV, dir.c_str(), 1);
        for (const char* v : {"KLT_TRACE", "KLT_TRACE_LEVEL", "KLT_TRACE_PATH", "KLT_DATA_PATH",
                              "KLT_REPOSITORY", "KLT_HOST"})
            unsetenv(v);
        ASSERT_EQ(0, hvqmCtlDefineQmgr(kQmgr, 1208, HVPL_UNIX));
        for (const char* q :
             {"Q.CLS.1", "Q.CLS.2", "Q.CLS.3", "Q.CLS.REPLY", "Q.CLS.BROKER", "Q.CLS.SUBQ"}) {
            HVQMQATTRS a;
            hvqmCtlDefaultAttrs(&a);
            ASSERT_EQ(0, hvqmCtlDefineQueue(kQmgr, q, &a, 1));
        }
        ASSERT_EQ(0, hvqmCtlBrokerQueue(kQmgr, "Q.CLS.BROKER", 1));
        copyFixture("kltclass/kltclass.xml", dir + "/kltclass.xml");
        copyFixture("kltclass/klthost.xml", dir + "/klthost.xml");
        copyFixture("repository/klt.dtd", dir + "/klt.dtd");
        factory.reset(new KlSessionFactory(dir.c_str()));
        factory->setRepository("kltclass.xml");
        factory->setLocalHost("klthost.xml");
        if (traceLevel > 0) {
            factory->setTraceLevel(traceLevel);
            factory->setTraceLocation(dir.c_str());
        }
    }
    // An opened session of the factory.
    KlSession* openSession(const char* name) {
        KlSession* s = factory->createSession(name);
        s->open();
        return s;
    }
    void SetUp() override {
        prepare();
        ses = openSession("CLS");
        wait = policy("POL.WAIT");
    }
    void TearDown() override {
        release(nullptr);
        if (ses != nullptr && factory) {
            try {
                factory->deleteSession(&ses);
            } catch (const KlException& e) {
                ADD_FAILURE() << "session delete: " << thrown(e);
            }
        }
    }

    static int32_t depth(const char* queue) {
        int32_t total = -1;
        hvqmCtlQueueDepth(kQmgr, queue, &total, nullptr);
        return total;
    }
    // All the data of a message.
    static std::string data(KlMessage& m) {
        m.setDataOffset(0);
        int n = m.getDataLength();
        return n > 0 ? str(m.readBytes(n)) : "";
    }
    std::string trace() const {
        char name[32];
        std::snprintf(name, sizeof name, "/KLT%5.5d.TRC", (int)(getpid() % 100000));
        return readFile(dir + name);
    }
};

} // namespace clstest
