package com.ostrel.hv.klt;

/** A distribution list: sends one message or file to every member sender. */
public class KlNativeDistributionList extends KlNativeBase {
    public KlNativeDistributionList() {}

    public native void _klDstGetName(KlString name, KlStatus st);
    public native void _klDstOpen(KlNativePolicy pol, KlStatus st);
    public native void _klDstClose(KlNativePolicy pol, KlStatus st);
    public native void _klDstClearErrorCodes(KlStatus st);
    public native void _klDstGetLastError(KlStatus st);
    public native void _klDstSetLastError(int code, KlStatus st);
    public native void _klDstGetSenderCount(KlInt count, KlStatus st);
    public native void _klDstGetSenderHandle(int index, KlInt handle, KlStatus st);
    public native void _klDstSend(KlNativePolicy pol, KlNativeMessage msg,
                                  KlNativeReceiver responseReceiver, KlStatus st);
    public native void _klDstSendFile(KlNativeMessage msg, KlString fileName, KlNativePolicy pol,
                                      KlStatus st);
    public native void _klDstSendFile(KlNativeMessage msg, KlString fileName, KlStatus st);
}
