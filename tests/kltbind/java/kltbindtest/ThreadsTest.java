package kltbindtest;

import static org.junit.jupiter.api.Assertions.assertEquals;

import com.ostrel.hv.klt.KlInt;
import com.ostrel.hv.klt.KlNativeMessage;
import com.ostrel.hv.klt.KlNativePolicy;
import com.ostrel.hv.klt.KlNativeReceiver;
import com.ostrel.hv.klt.KlNativeSender;
import com.ostrel.hv.klt.KlNativeSession;
import com.ostrel.hv.klt.KlStatus;
import java.nio.charset.StandardCharsets;
import java.util.ArrayList;
import java.util.List;
import java.util.concurrent.ConcurrentLinkedQueue;
import org.junit.jupiter.api.Test;

/** Two Java threads, each on its own session and queue, send and receive at once. */
class ThreadsTest {
    static final int COUNT = 1000;

    /** Sends COUNT messages and receives them back; returns the first problem, or null. */
    static String run(String tag, String sp) {
        KlNativeSession s = Fx.session("THREAD." + tag);
        KlStatus st = new KlStatus();
        KlNativeSender snd = s.createSender(sp, st);
        KlNativeReceiver rcv = s.createReceiver(sp, st);
        KlNativePolicy wait = Fx.policy(s, "POL.WAIT");
        KlNativeMessage out = Fx.message(s, "OUT"), in = Fx.message(s, "IN");
        for (int i = 0; i < COUNT; i++) {
            byte[] b = (tag + "-" + i).getBytes(StandardCharsets.US_ASCII);
            out._klMsgReset(1, st);
            out._klMsgWriteBytes(b.length, b, st);
            snd._klSndSend(null, out, null, null, st);
            if (st.completionCode_ != 0) return tag + " send " + i + " " + st;
        }
        for (int i = 0; i < COUNT; i++) {
            rcv._klRcvReceive(wait, in, null, null, st);
            if (st.completionCode_ != 0) return tag + " receive " + i + " " + st;
            KlInt len = new KlInt();
            in._klMsgGetDataLength(len, st);
            byte[] b = new byte[len.value_];
            in._klMsgReadBytes(len.value_, b, st);
            String got = new String(b, StandardCharsets.US_ASCII);
            if (!got.equals(tag + "-" + i)) return tag + " got " + got + " at " + i;
        }
        s.delete(st);
        return st.completionCode_ == 0 ? null : tag + " delete " + st;
    }

    @Test
    void twoSessionsAtOnce() throws Exception {
        Fx.prepare();
        ConcurrentLinkedQueue<String> problems = new ConcurrentLinkedQueue<>();
        List<Thread> threads = new ArrayList<>();
        String[][] work = {{"A", "SP.Q1"}, {"B", "SP.Q2"}};
        for (String[] w : work) {
            Thread t = new Thread(() -> {
                String p = run(w[0], w[1]);
                if (p != null) problems.add(p);
            });
            threads.add(t);
            t.start();
        }
        for (Thread t : threads) t.join();
        assertEquals("[]", problems.toString());
    }
}
