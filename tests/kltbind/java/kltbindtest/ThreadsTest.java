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
import java.util.HashSet;
import java.util.List;
import java.util.Set;
import java.util.concurrent.ConcurrentLinkedQueue;
import java.util.concurrent.TimeUnit;
import java.util.concurrent.atomic.AtomicInteger;
import org.junit.jupiter.api.Test;

/**
 * Java threads at once: two, each on its own session and queue; and threads that share one
 * session, some sending through its sender while others receive through its receiver.
 */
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

    /** Senders and receivers on one session, each thread with messages of its own. */
    record Shape(int senders, int receivers, int perSender) {}

    /** A shape takes seconds; this only ends one that hangs. */
    static final long HANG_GUARD_SECONDS = 300;

    /**
     * One session opened on this thread; its sender and receiver used by other threads at once,
     * persistent messages outside a unit of work, receives with a wait of 100 ms. The calls take
     * turns on the session's lock, a waiting receive's included: every call returns (a receive
     * when its wait ends: 2/35 when nothing came), none refuses the live sender or receiver, and
     * every message arrives once.
     */
    @Test
    void oneSessionSharedBySendingAndReceivingThreads() throws Exception {
        Fx.prepare();
        for (Shape shape : new Shape[] {new Shape(1, 1, 40), new Shape(4, 4, 10)}) {
            KlNativeSession s = Fx.session("SHARED." + shape.senders());
            KlStatus st = new KlStatus();
            KlNativePolicy pol = Fx.policy(s, "POL.SHARED");
            KlNativeSender snd = s.createSender("SP.Q3", st);
            KlNativeReceiver rcv = s.createReceiver("SP.Q3", st);
            int total = shape.senders() * shape.perSender();
            ConcurrentLinkedQueue<String> problems = new ConcurrentLinkedQueue<>();
            ConcurrentLinkedQueue<String> got = new ConcurrentLinkedQueue<>();
            AtomicInteger received = new AtomicInteger();
            long end = System.nanoTime() + TimeUnit.SECONDS.toNanos(HANG_GUARD_SECONDS);
            List<Thread> threads = new ArrayList<>();
            for (int t = 0; t < shape.senders(); t++) {
                String tag = "S" + t;
                threads.add(new Thread(() -> {
                    KlStatus cs = new KlStatus();
                    KlNativeMessage out = Fx.message(s, "OUT." + tag);
                    for (int i = 0; i < shape.perSender() && problems.isEmpty(); i++) {
                        byte[] b = (tag + "-" + i).getBytes(StandardCharsets.US_ASCII);
                        out._klMsgReset(1, cs);
                        out._klMsgWriteBytes(b.length, b, cs);
                        snd._klSndSend(pol, out, null, null, cs);
                        if (cs.completionCode_ != 0) problems.add(tag + " send " + i + " " + cs);
                    }
                }));
            }
            for (int t = 0; t < shape.receivers(); t++) {
                String tag = "R" + t;
                threads.add(new Thread(() -> {
                    KlStatus cs = new KlStatus();
                    KlNativeMessage in = Fx.message(s, "IN." + tag);
                    while (received.get() < total && problems.isEmpty()
                           && System.nanoTime() < end) {
                        rcv._klRcvReceive(pol, in, null, null, cs);
                        if (cs.completionCode_ == 2 && cs.reasonCode_ == 35) continue;
                        if (cs.completionCode_ != 0) {
                            problems.add(tag + " receive " + cs);
                            continue;
                        }
                        KlInt len = new KlInt();
                        in._klMsgGetDataLength(len, cs);
                        byte[] b = new byte[len.value_];
                        in._klMsgReadBytes(len.value_, b, cs);
                        got.add(new String(b, StandardCharsets.US_ASCII));
                        received.incrementAndGet();
                    }
                }));
            }
            for (Thread t : threads) {
                t.setDaemon(true);   // a thread that hangs must not keep the JVM alive
                t.start();
            }
            for (Thread t : threads) {
                long left = TimeUnit.NANOSECONDS.toMillis(end - System.nanoTime());
                t.join(TimeUnit.SECONDS.toMillis(10) + Math.max(0, left));
                if (t.isAlive()) {
                    StringBuilder where = new StringBuilder();
                    for (StackTraceElement e : t.getStackTrace()) where.append("\n  at ").append(e);
                    throw new AssertionError(shape + ": a call did not return" + where);
                }
            }
            assertEquals("[]", problems.toString(), shape.toString());
            Set<String> want = new HashSet<>();
            for (int t = 0; t < shape.senders(); t++)
                for (int i = 0; i < shape.perSender(); i++) want.add("S" + t + "-" + i);
            assertEquals(total, got.size(), shape.toString());
            assertEquals(want, new HashSet<>(got), shape.toString());
            s.delete(st);
            assertEquals(0, st.completionCode_, shape + " delete " + st);
        }
    }
}
