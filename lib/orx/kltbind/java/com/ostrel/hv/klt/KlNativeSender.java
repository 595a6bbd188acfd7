package com.ostrel.hv.klt;

/** A sender: sends messages and files to its service point. */
public class KlNativeSender extends KlNativeBase {
    public KlNativeSender() {}

    public native void _klSndOpen(KlNativePolicy pol, KlStatus st);
    public native void _klSndClose(KlNativePolicy pol, KlStatus st);
    public native void _klSndSend(KlNativePolicy pol, KlNativeMessage msg,
                                  KlNativeReceiver responseReceiver, KlNativeMessage received,
                                  KlStatus st);
    public native void _klSndSendFile(KlNativeMessage msg, KlString fileName, KlNativePolicy pol,
                                      KlStatus st);
    public native void _klSndSendFile(KlNativeMessage msg, KlString fileName, KlStatus st);
    public native void _klSndGetName(KlString name, KlStatus st);
    public native void _klSndGetCCSID(KlInt ccsid, KlStatus st);
    public native void _klSndGetEncoding(KlInt encoding, KlStatus st);
    public native void _klSndClearErrorCodes(KlStatus st);
    public native void _klSndGetLastError(KlStatus st);
    public native void _klSndSetLastError(int code, KlStatus st);
}
