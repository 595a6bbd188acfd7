package com.ostrel.hv.klt;

/** A message: data, properties and elements. */
public class KlNativeMessage extends KlNativeBase {
    public KlNativeMessage() {}

    public native void _klMsgClearErrorCodes(KlStatus st);
    public native void _klMsgReset(int options, KlStatus st);
    public native void _klMsgDeleteElement(int index, KlStatus st);
    public native void _klMsgDeleteTopic(int index, KlStatus st);
    public native void _klMsgDeleteFilter(int index, KlStatus st);
    public native void _klMsgSetCCSID(int ccsid, KlStatus st);
    public native void _klMsgSetDataOffset(int offset, KlStatus st);
    public native void _klMsgSetEncoding(int encoding, KlStatus st);
    public native void _klMsgSetGroupStatus(int groupStatus, KlStatus st);
    public native void _klMsgSetReportCode(int reportCode, KlStatus st);
    public native void _klMsgSetType(int type, KlStatus st);
    public native void _klMsgGetCCSID(KlInt value, KlStatus st);
    public native void _klMsgGetDataLength(KlInt value, KlStatus st);
    public native void _klMsgGetDataOffset(KlInt value, KlStatus st);
    public native void _klMsgGetElementCount(KlInt value, KlStatus st);
    public native void _klMsgGetEncoding(KlInt value, KlStatus st);
    public native void _klMsgGetGroupStatus(KlInt value, KlStatus st);
    public native void _klMsgGetReportCode(KlInt value, KlStatus st);
    public native void _klMsgGetTopicCount(KlInt value, KlStatus st);
    public native void _klMsgGetFilterCount(KlInt value, KlStatus st);
    public native void _klMsgGetType(KlInt value, KlStatus st);
    public native void _klMsgAddTopic(KlString topic, KlStatus st);
    public native void _klMsgAddFilter(KlString filter, KlStatus st);
    public native void _klMsgSetFormat(KlString format, KlStatus st);
    public native void _klMsgGetName(KlString name, KlStatus st);
    public native void _klMsgGetFormat(KlString format, KlStatus st);
    public native void _klMsgGetTopic(int index, KlString topic, KlStatus st);
    public native void _klMsgGetFilter(int index, KlString filter, KlStatus st);
    public native void _klMsgGetCorrelId(byte[] id, KlInt length, KlStatus st);
    public native void _klMsgGetMsgId(byte[] id, KlInt length, KlStatus st);
    public native void _klMsgSetCorrelId(byte[] id, KlStatus st);
    public native void _klMsgReadBytes(int readLength, byte[] data, KlStatus st);
    public native void _klMsgWriteBytes(int length, byte[] data, KlStatus st);
    public native void _klMsgAddElement(KlElement element, int options, KlStatus st);
    public native void _klMsgGetElement(int index, KlElement element, KlStatus st);
    public native void _klMsgGetNamedElement(KlString name, int index, KlElement element,
                                             KlStatus st);
    public native void _klMsgDeleteNamedElement(KlString name, int index, KlStatus st);
    public native void _klMsgGetNamedElementCount(KlString name, KlInt count, KlStatus st);
    public native void _klMsgGetLastError(KlStatus st);
    public native void _klMsgSetLastError(int code, KlStatus st);
}
