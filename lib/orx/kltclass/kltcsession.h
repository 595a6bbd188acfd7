// Internal to kltclass: the create and delete frames of KlSession, instantiated by the source
// file of each object class together with its pair of session methods.
#ifndef KLTCSESSION_H
#define KLTCSESSION_H

#include <new>
#include <type_traits>

#include "kltcframe.h"

template <class T>
T* KlSession::createObject(const char* label, const char* argName, const char* name, CreateFn fn,
                           const char* method, const char* text, const char* allocText) {
    kltc::Frame f(label);
    f.in(argName, name);
    KLLONG handle = fn((KLHSES)session_, name, &f.cc, &f.rc);
    if (f.cc != 0 && !(f.cc == 1 && __atomic_load_n(&warnings_, __ATOMIC_RELAXED) != 1))
        checkCall(label, method, text, f.cc, f.rc);
    T* object = new (std::nothrow) T(*this, name);
    if (object == nullptr) {
        kltc::keepMethod(methodName_, label);
        f.exitWith(16);
        throw KlErrorException(className_.text(), method, allocText, 2, 16, 0, this);
    }
    object->session_ = session_;
    object->handle_ = handle;
    kltc::traceLine("<<< Dump of KlObject >>>");
    kltc::traceLine(" %s: %lx", "   handle_(hex)", (unsigned long)object->handle_);
    kltc::traceLine(" %s: %d", "   handle_(dec)", (int)object->handle_);
    kltc::traceLine(" %s: %lx", "   session_", (unsigned long)object->session_);
    kltc::traceLine(" %s: %.64s", "   name_", object->name_.text());
    kltc::traceLine(" %s: %.64s", "   className_", object->className_.text());
    kltc::traceLine("<<< --------------- >>>");
    if constexpr (std::is_same<T, KlDistributionList>::value) {
        // A list that cannot build its member objects is not handed out; the core list
        // stays in the session, as after any failed create. The exception then names the
        // session as its source, the list object being gone.
        try {
            object->populateList();
        } catch (KlException& e) {
            e.source_ = this;
            delete object;
            throw;
        } catch (...) {
            delete object;
            throw;
        }
    }
    return object;
}

template <class T>
void KlSession::deleteObject(const char* label, T** pp, DeleteFn fn, const char* method,
                             const char* text) {
    kltc::Frame f(label);
    f.ref("the_ptr", pp);
    f.ref("*the_ptr", pp ? *pp : nullptr);
    if (pp == nullptr) return;
    if (*pp == nullptr) {
        *pp = nullptr;
        return;
    }
    KLLONG handle = (KLLONG)(*pp)->handle_;
    fn((KLHSES)session_, &handle, &f.cc, &f.rc);
    (*pp)->handle_ = handle;
    checkCall(label, method, text, f.cc, f.rc);
    delete *pp;
    *pp = nullptr;
}

#endif
