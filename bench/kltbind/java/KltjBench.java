import com.ostrel.hv.klt.KlInt;
import com.ostrel.hv.klt.KlNativeMessage;
import com.ostrel.hv.klt.KlNativePolicy;
import com.ostrel.hv.klt.KlNativeReceiver;
import com.ostrel.hv.klt.KlNativeSender;
import com.ostrel.hv.klt.KlNativeSession;
import com.ostrel.hv.klt.KlStatus;

/** The Java side of the bridge benchmark: one session, the loops the benchmark times. */
public final class KltjBench {
    static KlNativeSession s;
    static KlNativeSender snd;
    static KlNativeReceiver rcv;
    static KlNativePolicy wait;
    static KlNativeMessage out, in;
    static final KlStatus st = new KlStatus();
    static final byte[] data = new byte[1024];
    static final KlInt length = new KlInt();

    private KltjBench() {}

    /** 0 when the session and its objects are ready. */
    public static int setup(String dir) {
        s = new KlNativeSession();
        s.create("JAVA.BENCH", dir, "klt.xml", "klthost.xml", "", st);
        s._klSessOpen(null, st);
        snd = s.createSender("SP.Q1", st);
        rcv = s.createReceiver("SP.Q1", st);
        wait = s.createPolicy("POL.WAIT", st);
        out = s.createMessage("OUT", st);
        in = s.createMessage("IN", st);
        out._klMsgWriteBytes(data.length, data, st);
        return st.completionCode_ == 2 ? st.reasonCode_ : 0;
    }

    /** n sends and receives of 1 KiB; the number that failed. */
    public static int sendReceive(int n) {
        int failed = 0;
        for (int i = 0; i < n; i++) {
            out._klMsgReset(1, st);
            out._klMsgWriteBytes(data.length, data, st);
            snd._klSndSend(null, out, null, null, st);
            rcv._klRcvReceive(wait, in, null, null, st);
            failed += st.completionCode_ == 0 ? 0 : 1;
        }
        return failed;
    }

    /** n calls of _klMsgGetDataLength; the last length. */
    public static int dataLength(int n) {
        for (int i = 0; i < n; i++) out._klMsgGetDataLength(length, st);
        return length.value_;
    }
}
