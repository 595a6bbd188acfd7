package com.ostrel.hv.klt;

/** A publisher: publishes messages on the topics they carry. */
public class KlNativePublisher extends KlNativeBase {
    public KlNativePublisher() {}

    public native void _klPubClearErrorCodes(KlStatus st);
    public native void _klPubOpen(KlNativePolicy pol, KlStatus st);
    public native void _klPubClose(KlNativePolicy pol, KlStatus st);
    public native void _klPubPublish(KlNativePolicy pol, KlNativeMessage msg,
                                     KlNativeReceiver responseReceiver, KlStatus st);
    public native void _klPubGetName(KlString name, KlStatus st);
    public native void _klPubGetCCSID(KlInt ccsid, KlStatus st);
    public native void _klPubGetEncoding(KlInt encoding, KlStatus st);
    public native void _klPubGetLastError(KlStatus st);
    public native void _klPubSetLastError(int code, KlStatus st);
}
