package com.ostrel.hv.klt;

import java.nio.ByteBuffer;
import java.nio.CharBuffer;
import java.nio.charset.CharacterCodingException;
import java.nio.charset.Charset;
import java.nio.charset.CodingErrorAction;
import java.nio.charset.StandardCharsets;
import java.util.Arrays;

/**
 * Common base of the native classes: the core handle of the object and the conversions the
 * bridge calls on the object a native runs on. Texts cross in one code page, whatever the
 * JVM's locale and default charset: CCSID 1208 (UTF-8), or the CCSID that the system property
 * com.ostrel.hv.klt.ccsid gives (an ASCII-based code page that Java knows as IBMnnn or Cpnnn;
 * any other value stops the class from loading). The bridge gives the library that CCSID as
 * the message's element CCSID before each call that passes element names, values or types,
 * topics or filters, so that they cross whole whatever the queue manager's CCSID; a code page
 * the library cannot convert fails such a call with completion 2 and reason 139. A text with a
 * character that code page cannot hold fails its call with completion 2 and reason 139; a NUL
 * ends the text as the library reads it, as in every C string. Lines tagged "member:" are the
 * members the bridge looks up; the bridge tests compile copies of this class without one of
 * them.
 */
public abstract class KlNativeBase {
    static {
        System.loadLibrary("kltJava");
    }

    /** The CCSID texts cross in, and its code page. */
    static final int TEXTS_CCSID = textCcsid(System.getProperty("com.ostrel.hv.klt.ccsid"));
    static final Charset TEXTS = textCharset(TEXTS_CCSID);

    /** The core handle, 0 when the object has none. */
    public int handle_; // member:handle_

    protected KlNativeBase() {}

    /** The CCSID the property gives (null: 1208). */
    static int textCcsid(String ccsid) {
        try {
            return ccsid == null ? 1208 : Integer.parseInt(ccsid.trim());
        } catch (NumberFormatException e) {
            throw refused(ccsid, "is not a number");
        }
    }

    /** The charset of the CCSID given; refused when texts cannot cross in it. */
    static Charset textCharset(int n) {
        Charset cs = n == 1208 ? StandardCharsets.UTF_8
                     : n == 819 ? StandardCharsets.ISO_8859_1 : knownCharset(n);
        if (cs != null && keepsAscii(cs)) return cs;
        throw refused(Integer.toString(n), cs == null ? "names no code page Java knows"
                                                      : "is not an ASCII-based code page");
    }

    private static IllegalArgumentException refused(String ccsid, String why) {
        return new IllegalArgumentException(
            "com.ostrel.hv.klt.ccsid=" + ccsid + " " + why + ": texts cannot cross in it");
    }

    private static Charset knownCharset(int ccsid) {
        for (String name : new String[] {"IBM" + ccsid, "Cp" + ccsid, "x-IBM" + ccsid}) {
            try {
                if (Charset.isSupported(name)) return Charset.forName(name);
            } catch (IllegalArgumentException e) {
                // not a name Java takes
            }
        }
        return null;
    }

    /** Names and paths pass unconverted: the code page must write ASCII as ASCII. */
    private static boolean keepsAscii(Charset cs) {
        String ascii = "AZaz09 ._-/:";
        return cs.canEncode()
            && Arrays.equals(ascii.getBytes(cs), ascii.getBytes(StandardCharsets.US_ASCII));
    }

    /** The text's bytes in the code page texts cross in, followed by one NUL byte. */
    static byte[] encode(String s) throws CharacterCodingException {
        ByteBuffer b = TEXTS.newEncoder()
                           .onMalformedInput(CodingErrorAction.REPORT)
                           .onUnmappableCharacter(CodingErrorAction.REPORT)
                           .encode(CharBuffer.wrap(s));
        byte[] out = new byte[b.remaining() + 1];
        b.get(out, 0, out.length - 1);
        return out;
    }

    /** The text's bytes followed by one NUL byte; a character that cannot cross throws. */
    public byte[] toNativeBytes(String s) throws CharacterCodingException { return encode(s); } // member:toNativeBytes

    /** The CCSID of the bytes toNativeBytes makes and fromNativeBytes reads. */
    public int textCcsid() { return TEXTS_CCSID; } // member:textCcsid

    /** A text of exactly the bytes given. */
    public String fromNativeBytes(byte[] b) { return new String(b, TEXTS); } // member:fromNativeBytes

    /** The object given, holding the handle a create native returned. */
    static <T extends KlNativeBase> T adopt(T obj, KlInt h) { obj.handle_ = h.value_; return obj; } // member:handle_

    /** True when the last call failed (completion code 2). */
    static boolean failed(KlStatus st) { return st.completionCode_ == 2; }
}
