package kltbindtest;

/** The recording fake of libklt.so, preloaded into the JVM. */
public final class Fake {
    static {
        System.loadLibrary("kltjstore");
    }

    private Fake() {}

    public static native boolean present();
    public static native void reset();
    public static native int count();
    public static native String call(int i);
}
