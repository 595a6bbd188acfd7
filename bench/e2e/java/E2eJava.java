import com.ostrel.hv.klt.KlInt;
import com.ostrel.hv.klt.KlNativeMessage;
import com.ostrel.hv.klt.KlNativePolicy;
import com.ostrel.hv.klt.KlNativeReceiver;
import com.ostrel.hv.klt.KlNativeSender;
import com.ostrel.hv.klt.KlNativeSession;
import com.ostrel.hv.klt.KlStatus;
import java.nio.charset.StandardCharsets;

/**
 * The Java side of the end-to-end benchmark: the main job's client and server written with
 * the classes of kltJava over the default repository. The benchmark calls open, then
 * roundTrip per timed exchange, then close; its server process calls open and serve.
 */
public final class E2eJava {
    static final KlStatus st = new KlStatus();
    static KlNativeSession session;
    static KlNativePolicy policy;
    static KlNativeSender sender;
    static KlNativeReceiver receiver;
    static KlNativeMessage out, in;
    static final byte[] data = new byte[1024];
    static final byte[] buf = new byte[4096];
    static final KlInt length = new KlInt();

    private E2eJava() {}

    /** A session under the policy with a sender and a receiver; 0 or the failing reason. */
    public static int open(String name, String policyName, String to, String from) {
        session = new KlNativeSession();
        session.create(name, "", "", "", "", st);   // "": the default repository and host file
        if (st.completionCode_ == 2) return st.reasonCode_;
        policy = session.createPolicy(policyName, st);
        session._klSessOpen(policy, st);
        sender = session.createSender(to, st);
        receiver = session.createReceiver(from, st);
        out = session.createMessage("OUT", st);
        in = session.createMessage("IN", st);
        java.util.Arrays.fill(data, (byte) 'j');
        return st.completionCode_ == 2 ? st.reasonCode_ : 0;
    }

    /** Deletes the session; 0. */
    public static int close() {
        session.delete(st);
        return 0;
    }

    /** One request and its reply, selected by the request; the reply's length or -1. */
    public static int roundTrip() {
        out._klMsgReset(0, st);
        out._klMsgWriteBytes(data.length, data, st);
        sender._klSndSend(policy, out, receiver, null, st);   // reply-to: the receiver's queue
        if (st.completionCode_ == 2) return -1;
        receiver._klRcvReceive(policy, in, null, out, st);
        if (st.completionCode_ == 2) return -1;
        in._klMsgGetDataLength(length, st);
        return length.value_;
    }

    /** Answers each request with its own data until one reads "STOP"; 0 then, else 1. */
    public static int serve() {
        for (;;) {
            receiver._klRcvReceive(policy, in, sender, null, st);   // sender -> reply-to queue
            if (st.completionCode_ == 2) return 1;
            in._klMsgGetDataLength(length, st);
            int n = Math.min(length.value_, buf.length);
            in._klMsgReadBytes(n, buf, st);
            if (n == 4 && new String(buf, 0, 4, StandardCharsets.US_ASCII).equals("STOP")) return 0;
            out._klMsgReset(0, st);
            out._klMsgWriteBytes(n, buf, st);
            sender._klSndSend(policy, out, null, in, st);   // correlation id: the request's
        }
    }
}
