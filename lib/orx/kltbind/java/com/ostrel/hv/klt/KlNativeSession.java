package com.ostrel.hv.klt;

/** A session of the core library and the objects it creates and deletes. */
public class KlNativeSession extends KlNativeBase {
    public KlNativeSession() {}

    public native void _klSessCreate(KlString name, KlInt handle, KlStatus st);
    public native void _klSessCreateX(KlString name, KlString dataPath, KlString repository,
                                      KlString localHostFile, KlString polHandlerPath,
                                      KlInt handle, KlStatus st);
    public native void _klSessDelete(KlStatus st);
    public native void _klSessOpen(KlNativePolicy pol, KlStatus st);
    public native void _klSessClose(KlNativePolicy pol, KlStatus st);
    public native void _klSessBegin(KlNativePolicy pol, KlStatus st);
    public native void _klSessCommit(KlNativePolicy pol, KlStatus st);
    public native void _klSessRollback(KlNativePolicy pol, KlStatus st);
    public native void _klSessCreatePolicy(KlString name, KlInt handle, KlStatus st);
    public native void _klSessCreateMessage(KlString name, KlInt handle, KlStatus st);
    public native void _klSessCreateSender(KlString name, KlInt handle, KlStatus st);
    public native void _klSessCreateReceiver(KlString name, KlInt handle, KlStatus st);
    public native void _klSessCreateDistributionList(KlString name, KlInt handle, KlStatus st);
    public native void _klSessCreatePublisher(KlString name, KlInt handle, KlStatus st);
    public native void _klSessCreateSubscriber(KlString name, KlInt handle, KlStatus st);
    public native void _klSessDeletePolicy(KlNativePolicy obj, KlStatus st);
    public native void _klSessDeleteMessage(KlNativeMessage obj, KlStatus st);
    public native void _klSessDeleteSender(KlNativeSender obj, KlStatus st);
    public native void _klSessDeleteReceiver(KlNativeReceiver obj, KlStatus st);
    public native void _klSessDeleteDistributionList(KlNativeDistributionList obj, KlStatus st);
    public native void _klSessDeletePublisher(KlNativePublisher obj, KlStatus st);
    public native void _klSessDeleteSubscriber(KlNativeSubscriber obj, KlStatus st);
    public native void _klSessClearErrorCodes(KlStatus st);
    public native void _klSessGetLastError(KlStatus st);
    public native void _klSessSetLastError(int code, KlStatus st);
    public native void _klSessGetName(KlString name, KlStatus st);

    /** A session created with the given paths (null or empty: the default); the handle is
        kept in this object when the creation succeeded. */
    public void create(String name, String dataPath, String repository, String localHostFile,
                       String polHandlerPath, KlStatus st) {
        KlInt h = new KlInt();
        _klSessCreateX(new KlString(name), path(dataPath), path(repository),
                       path(localHostFile), path(polHandlerPath), h, st);
        if (!failed(st)) handle_ = h.value_;
    }

    /** The bridge takes an empty path as the default and refuses a text without a value. */
    private static KlString path(String p) { return new KlString(p == null ? "" : p); }

    /** Deletes the session; its handle is cleared when that succeeded. */
    public void delete(KlStatus st) {
        _klSessDelete(st);
        if (!failed(st)) handle_ = 0;
    }

    public KlNativePolicy createPolicy(String name, KlStatus st) {
        KlInt h = new KlInt();
        _klSessCreatePolicy(new KlString(name), h, st);
        return failed(st) ? null : KlNativeBase.adopt(new KlNativePolicy(), h);
    }

    public KlNativeMessage createMessage(String name, KlStatus st) {
        KlInt h = new KlInt();
        _klSessCreateMessage(new KlString(name), h, st);
        return failed(st) ? null : KlNativeBase.adopt(new KlNativeMessage(), h);
    }

    public KlNativeSender createSender(String name, KlStatus st) {
        KlInt h = new KlInt();
        _klSessCreateSender(new KlString(name), h, st);
        return failed(st) ? null : KlNativeBase.adopt(new KlNativeSender(), h);
    }

    public KlNativeReceiver createReceiver(String name, KlStatus st) {
        KlInt h = new KlInt();
        _klSessCreateReceiver(new KlString(name), h, st);
        return failed(st) ? null : KlNativeBase.adopt(new KlNativeReceiver(), h);
    }

    public KlNativeDistributionList createDistributionList(String name, KlStatus st) {
        KlInt h = new KlInt();
        _klSessCreateDistributionList(new KlString(name), h, st);
        return failed(st) ? null : KlNativeBase.adopt(new KlNativeDistributionList(), h);
    }

    public KlNativePublisher createPublisher(String name, KlStatus st) {
        KlInt h = new KlInt();
        _klSessCreatePublisher(new KlString(name), h, st);
        return failed(st) ? null : KlNativeBase.adopt(new KlNativePublisher(), h);
    }

    public KlNativeSubscriber createSubscriber(String name, KlStatus st) {
        KlInt h = new KlInt();
        _klSessCreateSubscriber(new KlString(name), h, st);
        return failed(st) ? null : KlNativeBase.adopt(new KlNativeSubscriber(), h);
    }

    /** Deletes a message; its handle is cleared when that succeeded. The other kinds are
        deleted through their own natives in the same way. */
    public void deleteMessage(KlNativeMessage msg, KlStatus st) {
        _klSessDeleteMessage(msg, st);
        if (!failed(st)) msg.handle_ = 0;
    }
}
