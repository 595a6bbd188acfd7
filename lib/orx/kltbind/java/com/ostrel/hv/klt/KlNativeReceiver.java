package com.ostrel.hv.klt;

/** A receiver: receives and browses messages and files from its service point. */
public class KlNativeReceiver extends KlNativeBase {
    public KlNativeReceiver() {}

    public native void _klRcvGetName(KlString name, KlStatus st);
    public native void _klRcvGetQueueName(KlString queueName, KlStatus st);
    public native void _klRcvSetQueueName(KlString queueName, KlStatus st);
    public native void _klRcvGetDefnType(KlInt type, KlStatus st);
    public native void _klRcvOpen(KlNativePolicy pol, KlStatus st);
    public native void _klRcvClose(KlNativePolicy pol, KlStatus st);
    public native void _klRcvReceive(KlNativePolicy pol, KlNativeMessage receiveMessage,
                                     KlNativeSender responseSender, KlNativeMessage selection,
                                     KlStatus st);
    public native void _klRcvBrowse(KlNativePolicy pol, int options, KlNativeMessage receiveMessage,
                                    KlNativeSender responseSender, KlStatus st);
    public native void _klRcvBrowseSelect(KlNativePolicy pol, int options,
                                          KlNativeMessage receiveMessage,
                                          KlNativeSender responseSender,
                                          KlNativeMessage selection, KlStatus st);
    public native void _klRcvReceiveFile(KlNativeMessage receiveMessage, KlString fileName,
                                         KlNativeMessage selection, KlNativePolicy pol,
                                         KlStatus st);
    public native void _klRcvReceiveFile(KlNativeMessage receiveMessage, KlString fileName,
                                         KlNativePolicy pol, KlStatus st);
    public native void _klRcvReceiveFile(KlNativeMessage receiveMessage, KlString fileName,
                                         KlNativeMessage selection, KlStatus st);
    public native void _klRcvReceiveFile(KlNativeMessage receiveMessage, KlString fileName,
                                         KlStatus st);
    public native void _klRcvClearErrorCodes(KlStatus st);
    public native void _klRcvGetLastError(KlStatus st);
    public native void _klRcvSetLastError(int code, KlStatus st);
}
