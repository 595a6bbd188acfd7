package kltbindtest;

import static kltbindtest.Fx.assertStatus;
import static kltbindtest.Fx.message;
import static kltbindtest.Fx.policy;
import static kltbindtest.Fx.text;
import static org.junit.jupiter.api.Assertions.assertArrayEquals;
import static org.junit.jupiter.api.Assertions.assertEquals;

import com.ostrel.hv.klt.KlElement;
import com.ostrel.hv.klt.KlInt;
import com.ostrel.hv.klt.KlNativeDistributionList;
import com.ostrel.hv.klt.KlNativeMessage;
import com.ostrel.hv.klt.KlNativePolicy;
import com.ostrel.hv.klt.KlNativePublisher;
import com.ostrel.hv.klt.KlNativeReceiver;
import com.ostrel.hv.klt.KlNativeSender;
import com.ostrel.hv.klt.KlNativeSession;
import com.ostrel.hv.klt.KlNativeSubscriber;
import com.ostrel.hv.klt.KlStatus;
import com.ostrel.hv.klt.KlString;
import java.nio.charset.StandardCharsets;
import java.util.Arrays;
import java.util.function.Consumer;
import org.junit.jupiter.api.AfterEach;
import org.junit.jupiter.api.BeforeEach;
import org.junit.jupiter.api.Test;

/** Write-back rules, the mended faults, the passing of texts and numbers, on live objects. */
class NativesTest {
    KlNativeSession s;
    final KlStatus st = new KlStatus();

    @BeforeEach
    void open() { s = Fx.session("NATIVES"); }

    @AfterEach
    void close() { s.delete(st); }

    KlNativeMessage withData(String data) {
        KlNativeMessage m = message(s, "DATA");
        byte[] b = data.getBytes(StandardCharsets.US_ASCII);
        m._klMsgWriteBytes(b.length, b, st);
        assertStatus(0, 0, st);
        return m;
    }

    int intOf(Consumer<KlInt> getter) {
        KlInt v = new KlInt(-99);
        getter.accept(v);
        return v.value_;
    }

    /** Null paths are the defaults, as empty ones are: the data path's repository and host file. */
    @Test
    void nullPathsAreTheDefaults() {
        for (String none : new String[] {"", null}) {
            KlNativeSession x = new KlNativeSession();
            x.create("DEFAULTS", Fx.dir().toString(), none, none, none, st);
            assertStatus(0, 0, st);
            x._klSessOpen(null, st);
            assertStatus(0, 0, st);
            x.delete(st);
            assertStatus(0, 0, st);
        }
    }

    /** One write-back case: the native's outcome, then what its holder or text holds. */
    record WriteBack(String what, Consumer<KlStatus> call, int cc, int rr, Object expected,
                     Object[] result) {}

    @Test
    void writeBackRules() {
        KlNativePolicy dead = new KlNativePolicy();
        dead.handle_ = 0x02000777;
        KlNativeDistributionList dl = s.createDistributionList("DL.TWO", st);
        KlNativeMessage m = message(s, "REPORT");
        Object[] r = new Object[1];
        KlInt holder = new KlInt();
        KlString name = new KlString();
        WriteBack[] cases = {
            // a failed getter leaves its holder and its text as they were
            new WriteBack("getter fails", x -> { holder.value_ = -7; m._klMsgSetType(8, x);
                new KlNativeMessage()._klMsgGetType(holder, x); r[0] = holder.value_; },
                2, 13, -7, r),
            new WriteBack("name fails", x -> { name.value_ = "kept"; dead._klPolGetName(name, x);
                r[0] = name.value_; }, 2, 11, "kept", r),
            // these write whatever the call returned
            new WriteBack("wait time of a dead policy", x -> { holder.value_ = -7;
                dead._klPolGetWaitTime(holder, x); r[0] = holder.value_; }, 2, 11, 0, r),
            new WriteBack("count of a dead list", x -> { holder.value_ = -7;
                new KlNativeDistributionList()._klDstGetSenderCount(holder, x);
                r[0] = holder.value_; }, 2, 12, 0, r),
            new WriteBack("member -1", x -> { holder.value_ = -7;
                dl._klDstGetSenderHandle(-1, holder, x); r[0] = holder.value_; }, 2, 58, 0, r),
            new WriteBack("member 2 of 2", x -> { holder.value_ = -7;
                dl._klDstGetSenderHandle(2, holder, x); r[0] = holder.value_; }, 2, 58, 0, r),
            new WriteBack("member 1", x -> { holder.value_ = 0;
                dl._klDstGetSenderHandle(1, holder, x); r[0] = holder.value_ >> 24; },
                0, 0, 4, r),
            // a warning is a success: the report code of a datagram comes back with 1/141
            new WriteBack("report code of a datagram", x -> { m._klMsgSetReportCode(17, x);
                m._klMsgGetReportCode(holder, x); r[0] = holder.value_; }, 1, 141, 17, r),
            // the last error's secondary reason and the session's (empty) error text
            new WriteBack("session's last error", x -> { x.statusText_ = "old";
                s._klSessGetLastError(x); r[0] = x.reasonCode2_ + "[" + x.statusText_ + "]"; },
                0, 0, "0[]", r),
        };
        for (WriteBack c : cases) {
            KlStatus x = new KlStatus();
            c.call().accept(x);
            assertEquals(c.cc() + "/" + c.rr(), x.completionCode_ + "/" + x.reasonCode_, c.what());
            assertEquals(c.expected(), r[0], c.what());
        }
        // the queue manager's reason of a failed open travels as the secondary reason
        KlNativeSender bad = s.createSender("SP.MISSING", st);
        bad._klSndOpen(null, st);
        assertEquals(2, st.completionCode_);
        KlStatus x = new KlStatus();
        x.statusText_ = "old";
        bad._klSndGetLastError(x);
        assertEquals(st.completionCode_ + "/" + st.reasonCode_ + " 2085 []",
                     x.completionCode_ + "/" + x.reasonCode_ + " " + x.reasonCode2_ + " ["
                         + x.statusText_ + "]");
        // its text names the queue manager's reason where the status holds one
        assertEquals("{2, " + st.reasonCode_ + ", queue manager reason 2085}", x.toString());
        assertEquals("{2, " + st.reasonCode_ + "}", st.toString());
    }

    @Test
    void writeBytesBeyondTheArrayIsRefused() {
        KlNativeMessage m = withData("0123456789");
        m._klMsgWriteBytes(11, new byte[10], st);
        assertStatus(2, 63, st);
        assertEquals(10, intOf(v -> m._klMsgGetDataLength(v, st)));
        assertEquals(10, intOf(v -> m._klMsgGetDataOffset(v, st)));
        m._klMsgWriteBytes(10, new byte[10], st);
        assertStatus(0, 0, st);
        assertEquals(20, intOf(v -> m._klMsgGetDataLength(v, st)));
    }

    @Test
    void refusedReadsMoveNoOffset() {
        KlNativeMessage m = withData("0123456789");
        m._klMsgSetDataOffset(2, st);
        Object[][] cases = {{"longer than the array", 5, new byte[4], 2, 122},
                            {"no array", 3, null, 2, 123},
                            {"negative length", -1, new byte[4], 2, 122}};
        for (Object[] c : cases) {
            byte[] a = (byte[]) c[2];
            m._klMsgReadBytes((Integer) c[1], a, st);
            assertEquals(c[3] + "/" + c[4], st.completionCode_ + "/" + st.reasonCode_,
                         (String) c[0]);
            assertEquals(2, intOf(v -> m._klMsgGetDataOffset(v, st)), (String) c[0]);
            if (a != null) assertArrayEquals(new byte[a.length], a, (String) c[0]);
        }
        byte[] a = "xxxxxx".getBytes(StandardCharsets.US_ASCII);
        m._klMsgReadBytes(4, a, st);
        assertStatus(0, 0, st);
        assertEquals("2345xx", new String(a, StandardCharsets.US_ASCII));
        assertEquals(6, intOf(v -> m._klMsgGetDataOffset(v, st)));
    }

    @Test
    void idsLongerThanTheArray() {
        KlNativeMessage m = message(s, "IDS");
        byte[] id = new byte[24];
        Arrays.fill(id, (byte) 7);
        m._klMsgSetCorrelId(id, st);
        assertStatus(0, 0, st);
        byte[] shortArray = new byte[10];
        KlInt n = new KlInt(-1);
        m._klMsgGetCorrelId(shortArray, n, st);
        assertStatus(2, 83, st);
        assertEquals(24, n.value_);
        assertArrayEquals(new byte[10], shortArray);
        KlNativeSender snd = s.createSender("SP.Q1", st);
        snd._klSndSend(null, m, null, null, st);
        assertStatus(0, 0, st);
        n.value_ = -1;
        m._klMsgGetMsgId(shortArray, n, st);
        assertStatus(2, 78, st);
        assertEquals(24, n.value_);
        byte[] big = new byte[512];
        Arrays.fill(big, (byte) 1);
        m._klMsgGetCorrelId(big, n, st);
        assertStatus(0, 0, st);
        assertArrayEquals(id, Arrays.copyOf(big, 24));
        assertEquals(1, big[24]);
        m._klMsgSetCorrelId(null, st);
        assertStatus(0, 0, st);
        m._klMsgGetCorrelId(big, n, st);
        assertEquals(0, n.value_);
    }

    @Test
    void setLastErrorReportsDeadHandles() {
        int code = 0x01040091;
        KlNativeMessage m = message(s, "LAST");
        m._klMsgSetLastError(code, st);
        assertStatus(0, 0, st);
        m._klMsgGetLastError(st);
        assertStatus(2, 63, st);
        s.deleteMessage(m, st);
        assertStatus(0, 0, st);
        assertEquals(0, m.handle_);
        KlNativeSession gone = Fx.newSession("GONE");
        int h = gone.handle_;
        gone.delete(st);
        gone.handle_ = h;
        Object[][] cases = {{new KlNativeSession(), 14}, {gone, 14}, {new KlNativePolicy(), 11},
                            {new KlNativeMessage(), 13}, {new KlNativeSender(), 12},
                            {new KlNativeReceiver(), 12}, {new KlNativePublisher(), 12},
                            {new KlNativeSubscriber(), 12}, {new KlNativeDistributionList(), 12}};
        for (Object[] c : cases) {
            KlStatus x = new KlStatus();
            Object o = c[0];
            if (o instanceof KlNativeSession) ((KlNativeSession) o)._klSessSetLastError(code, x);
            if (o instanceof KlNativePolicy) ((KlNativePolicy) o)._klPolSetLastError(code, x);
            if (o instanceof KlNativeMessage) ((KlNativeMessage) o)._klMsgSetLastError(code, x);
            if (o instanceof KlNativeSender) ((KlNativeSender) o)._klSndSetLastError(code, x);
            if (o instanceof KlNativeReceiver) ((KlNativeReceiver) o)._klRcvSetLastError(code, x);
            if (o instanceof KlNativePublisher) ((KlNativePublisher) o)._klPubSetLastError(code, x);
            if (o instanceof KlNativeSubscriber) {
                ((KlNativeSubscriber) o)._klSubSetLastError(code, x);
            }
            if (o instanceof KlNativeDistributionList) {
                ((KlNativeDistributionList) o)._klDstSetLastError(code, x);
            }
            assertEquals("2/" + c[1], x.completionCode_ + "/" + x.reasonCode_, o.toString());
        }
    }

    @Test
    void sessionNameComesBack() {
        KlString name = new KlString("unchanged");
        s._klSessGetName(name, st);
        assertStatus(0, 0, st);
        assertEquals("NATIVES", name.value_);
        KlNativeSession none = new KlNativeSession();
        none._klSessGetName(name, st);
        assertStatus(2, 14, st);
        assertEquals("NATIVES", name.value_);
    }

    @Test
    void texts() {
        KlNativeReceiver rcv = s.createReceiver("TEXTS", st);
        KlString q = new KlString();
        String[][] cases = {{"Q".repeat(512), "Q".repeat(512)},   // fills the buffer: no NUL
                            {"", ""},                             // "" with length 0
                            {"Q.A\0B", "Q.A"},                    // the part before the NUL
                            {"Q.\u00e9T\u00e9", "Q.\u00e9T\u00e9"}};
        for (String[] c : cases) {
            rcv._klRcvSetQueueName(text(c[0]), st);
            assertStatus(0, 0, st);
            rcv._klRcvGetQueueName(q, st);
            assertStatus(0, 0, st);
            assertEquals(c[1], q.value_, c[0]);
        }
        rcv._klRcvSetQueueName(text("Q".repeat(513)), st);
        assertStatus(2, 94, st);
        KlNativeSender snd = s.createSender("SP.Q1", st);
        snd._klSndSendFile(message(s, "F"), text("some\0file"), st);
        assertStatus(2, 136, st);
        KlNativeMessage m = message(s, "M".repeat(256));
        KlString n = new KlString();
        m._klMsgGetName(n, st);
        assertStatus(0, 0, st);
        assertEquals("M".repeat(256), n.value_);
    }

    record Number(String what, Consumer<KlStatus> call, int cc, int rc) {}

    /** Int arguments reach the core unchanged: out-of-range values come back as its codes. */
    @Test
    void badNumbersGiveTheCoreCodes() {
        KlNativePolicy readOnly = policy(s, "POL.WAITRO"), wait = policy(s, "POL.WAIT");
        KlNativeMessage m = message(s, "NUMBERS");
        KlNativeReceiver rcv = s.createReceiver("SP.Q1", st);
        KlString untouched = text("untouched");
        Number[] rows = {
            new Number("read-only wait time", x -> readOnly._klPolSetWaitTime(1000, x), 2, 17),
            new Number("wait time", x -> wait._klPolSetWaitTime(1234, x), 0, 0),
            new Number("negative wait time", x -> wait._klPolSetWaitTime(-5, x), 2, 59),
            new Number("message type", x -> m._klMsgSetType(-5, x), 2, 272),
            new Number("data offset", x -> m._klMsgSetDataOffset(-1, x), 2, 127),
            new Number("encoding", x -> m._klMsgSetEncoding(99, x), 2, 53),
            new Number("group status", x -> m._klMsgSetGroupStatus(99, x), 2, 75),
            new Number("report code", x -> m._klMsgSetReportCode(-3, x), 2, 154),
            new Number("element index", x -> m._klMsgGetElement(-1, new KlElement(), x), 2, 42),
            new Number("topic index", x -> m._klMsgDeleteTopic(-1, x), 2, 42),
            new Number("filter index", x -> m._klMsgGetFilter(-1, untouched, x), 2, 42),
            new Number("browse options", x -> rcv._klRcvBrowse(wait, 12345, m, null, x), 2, 15),
        };
        for (Number r : rows) {
            KlStatus x = new KlStatus();
            r.call().accept(x);
            assertEquals(r.cc() + "/" + r.rc(), x.completionCode_ + "/" + x.reasonCode_, r.what());
        }
        KlInt millis = new KlInt();
        readOnly._klPolGetWaitTime(millis, st);
        assertEquals(250, millis.value_);
        wait._klPolGetWaitTime(millis, st);
        assertEquals(1234, millis.value_);   // the negative time changed nothing
        assertEquals("untouched", untouched.value_);
    }
}
