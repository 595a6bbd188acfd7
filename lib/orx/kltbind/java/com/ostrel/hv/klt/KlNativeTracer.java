package com.ostrel.hv.klt;

/** The core library's trace and first-failure reports under Java names. */
public class KlNativeTracer extends KlNativeBase {
    public KlNativeTracer() {}

    public native void _traceOpen(KlString level, KlString location);
    public native void _traceEntry(KlString name);
    public native void _traceExit(KlString name, int code);
    public native void _traceText(KlString text);
    public native void _tracePRBD(KlString name, int probe, int major, int minor,
                                  KlString comment1, KlString comment2, KlString comment3);
    public native void _traceClose();
}
