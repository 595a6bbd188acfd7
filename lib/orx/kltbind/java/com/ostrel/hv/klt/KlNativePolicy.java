package com.ostrel.hv.klt;

/** A policy: how messages travel. */
public class KlNativePolicy extends KlNativeBase {
    public KlNativePolicy() {}

    public native void _klPolGetName(KlString name, KlStatus st);
    public native void _klPolGetWaitTime(KlInt millis, KlStatus st);
    public native void _klPolSetWaitTime(int millis, KlStatus st);
    public native void _klPolClearErrorCodes(KlStatus st);
    public native void _klPolGetLastError(KlStatus st);
    public native void _klPolSetLastError(int code, KlStatus st);
}
