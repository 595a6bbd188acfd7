package kltbindtest;

/** The queue-manager stand-in's test control. */
public final class Store {
    static {
        System.loadLibrary("kltjstore");
    }

    private Store() {}

    public static native int defineQmgr(String qmgr);
    /** The queue manager's CCSID, which sessions opened afterwards take as their default. */
    public static native int setQmgrCcsid(String qmgr, int ccsid);
    public static native int defineQueue(String qmgr, String name);
    public static native int brokerQueue(String qmgr, String name);
    /** Messages on the queue, -1 when it cannot be read. */
    public static native int depth(String qmgr, String name);
}
