package com.ostrel.hv.klt;

import java.nio.charset.Charset;
import java.util.Arrays;

/**
 * Common base of the native classes: the core handle of the object and the two conversions
 * the bridge calls on the object a native runs on. Texts cross in the platform's native
 * encoding (the core library's code page). Lines tagged "member:" are the members the bridge
 * looks up; the bridge tests compile copies of this class without one of them.
 */
public abstract class KlNativeBase {
    static {
        System.loadLibrary("kltJava");
    }

    /** The charset of the platform's native encoding, UTF-8 when it is not known. */
    static final Charset NATIVE = nativeCharset();

    /** The core handle, 0 when the object has none. */
    public int handle_; // member:handle_

    protected KlNativeBase() {}

    private static Charset nativeCharset() {
        try {
            return Charset.forName(System.getProperty("native.encoding", "UTF-8"));
        } catch (RuntimeException e) {
            return Charset.forName("UTF-8");
        }
    }

    /** The text's bytes followed by one NUL byte. */
    public byte[] toNativeBytes(String s) { return Arrays.copyOf(s.getBytes(NATIVE), s.getBytes(NATIVE).length + 1); } // member:toNativeBytes

    /** A text of exactly the bytes given. */
    public String fromNativeBytes(byte[] b) { return new String(b, NATIVE); } // member:fromNativeBytes

    /** The object given, holding the handle a create native returned. */
    static <T extends KlNativeBase> T adopt(T obj, KlInt h) { obj.handle_ = h.value_; return obj; } // member:handle_

    /** True when the last call failed (completion code 2). */
    static boolean failed(KlStatus st) { return st.completionCode_ == 2; }
}
