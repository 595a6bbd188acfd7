package com.ostrel.hv.klt;

/** A subscriber: registers topics with the broker and receives the publications. */
public class KlNativeSubscriber extends KlNativeBase {
    public KlNativeSubscriber() {}

    public native void _klSubGetName(KlString name, KlStatus st);
    public native void _klSubGetQueueName(KlString queueName, KlStatus st);
    public native void _klSubSetQueueName(KlString queueName, KlStatus st);
    public native void _klSubGetDefnType(KlInt type, KlStatus st);
    public native void _klSubOpen(KlNativePolicy pol, KlStatus st);
    public native void _klSubClose(KlNativePolicy pol, KlStatus st);
    public native void _klSubClearErrorCodes(KlStatus st);
    public native void _klSubGetLastError(KlStatus st);
    public native void _klSubSetLastError(int code, KlStatus st);
    public native void _klSubGetCCSID(KlInt ccsid, KlStatus st);
    public native void _klSubGetEncoding(KlInt encoding, KlStatus st);
    public native void _klSubSubscribe(KlNativePolicy pol, KlNativeMessage msg,
                                       KlNativeReceiver responseReceiver, KlStatus st);
    public native void _klSubUnsubscribe(KlNativePolicy pol, KlNativeMessage msg,
                                         KlNativeReceiver responseReceiver, KlStatus st);
    public native void _klSubReceive(KlNativePolicy pol, KlNativeMessage selection,
                                     KlNativeMessage receiveMessage, KlStatus st);
}
