package kltbindtest;

import static kltbindtest.Fx.assertStatus;
import static kltbindtest.Fx.message;
import static kltbindtest.Fx.policy;
import static kltbindtest.Fx.text;
import static org.junit.jupiter.api.Assertions.assertArrayEquals;
import static org.junit.jupiter.api.Assertions.assertEquals;

import com.ostrel.hv.klt.KlInt;
import com.ostrel.hv.klt.KlNativeDistributionList;
import com.ostrel.hv.klt.KlNativeMessage;
import com.ostrel.hv.klt.KlNativePolicy;
import com.ostrel.hv.klt.KlNativeReceiver;
import com.ostrel.hv.klt.KlNativeSender;
import com.ostrel.hv.klt.KlNativeSession;
import com.ostrel.hv.klt.KlStatus;
import com.ostrel.hv.klt.KlString;
import java.nio.charset.StandardCharsets;
import java.nio.file.Files;
import java.nio.file.Path;
import org.junit.jupiter.api.AfterEach;
import org.junit.jupiter.api.BeforeEach;
import org.junit.jupiter.api.Test;

/** Whole flows through the natives, libklt.so and the stand-in. */
class EndToEndTest {
    KlNativeSession s;
    KlNativePolicy wait;
    final KlStatus st = new KlStatus();

    @BeforeEach
    void open() {
        s = Fx.session("E2E");
        wait = policy(s, "POL.WAIT");
    }

    @AfterEach
    void close() {
        s.delete(st);
        assertStatus(0, 0, st);
        assertEquals(0, s.handle_);
    }

    KlNativeSender sender(String name) {
        KlNativeSender x = s.createSender(name, st);
        assertEquals(true, x != null, name + " " + st);
        return x;
    }

    KlNativeReceiver receiver(String name) {
        KlNativeReceiver x = s.createReceiver(name, st);
        assertStatus(0, 0, st);
        return x;
    }

    void write(KlNativeMessage m, String data) {
        byte[] b = data.getBytes(StandardCharsets.UTF_8);
        m._klMsgReset(1, st);
        m._klMsgWriteBytes(b.length, b, st);
        assertStatus(0, 0, st);
    }

    String read(KlNativeMessage m) {
        KlInt len = new KlInt(-1);
        m._klMsgGetDataLength(len, st);
        assertStatus(0, 0, st);
        byte[] b = new byte[len.value_];
        m._klMsgReadBytes(len.value_, b, st);
        assertStatus(0, 0, st);
        return new String(b, StandardCharsets.UTF_8);
    }

    /** The next message's data, or null with the status of the failed receive. */
    String receive(KlNativeReceiver r, KlNativeMessage in, KlNativeSender responder) {
        r._klRcvReceive(wait, in, responder, null, st);
        return st.completionCode_ == 2 ? null : read(in);
    }

    @Test
    void sendReceiveDataAndCorrelationId() {
        KlNativeSender snd = sender("SP.Q1");
        KlNativeReceiver rcv = receiver("SP.Q1");
        KlNativeMessage out = message(s, "OUT"), in = message(s, "IN");
        write(out, "data through WriteBytes ünd ReadBytes");
        byte[] cid = "correlation-id-24-bytes!".getBytes(StandardCharsets.US_ASCII);
        out._klMsgSetCorrelId(cid, st);
        assertStatus(0, 0, st);
        snd._klSndSend(null, out, null, null, st);
        assertStatus(0, 0, st);
        assertEquals("data through WriteBytes ünd ReadBytes", receive(rcv, in, null));
        byte[] back = new byte[512];
        KlInt n = new KlInt();
        in._klMsgGetCorrelId(back, n, st);
        assertStatus(0, 0, st);
        assertEquals(24, n.value_);
        assertArrayEquals(cid, java.util.Arrays.copyOf(back, 24));
        KlInt mid = new KlInt();
        in._klMsgGetMsgId(new byte[24], mid, st);
        assertStatus(0, 0, st);
        assertEquals(24, mid.value_);
    }

    @Test
    void requestAnsweredThroughResponseSender() {
        KlNativeSender snd = sender("SP.Q1");
        KlNativeReceiver replies = receiver("SP.REPLY");
        KlNativeReceiver server = receiver("SP.Q1");
        KlNativeSender responder = sender("RESPONDER");
        KlNativeMessage req = message(s, "REQ"), in = message(s, "SRVIN");
        KlNativeMessage ans = message(s, "ANS"), reply = message(s, "REPLY");
        write(req, "question");
        snd._klSndSend(null, req, replies, null, st);
        assertStatus(0, 0, st);
        assertEquals("question", receive(server, in, responder));
        KlInt defn = new KlInt(-1);
        KlString name = new KlString("unchanged");
        write(ans, "answer");
        responder._klSndSend(null, ans, null, in, st);
        assertStatus(0, 0, st);
        assertEquals("answer", receive(replies, reply, null));
        replies._klRcvGetDefnType(defn, st);
        assertEquals(4, defn.value_);
        replies._klRcvGetQueueName(name, st);
        assertEquals("Q.J.REPLY", name.value_);
    }

    @Test
    void browseThenReceive() {
        KlNativeSender snd = sender("SP.Q2");
        KlNativeReceiver rcv = receiver("SP.Q2");
        KlNativeMessage out = message(s, "OUT"), in = message(s, "IN");
        for (String d : new String[] {"one", "two"}) {
            write(out, d);
            snd._klSndSend(null, out, null, null, st);
            assertStatus(0, 0, st);
        }
        rcv._klRcvBrowse(wait, 4, in, null, st);
        assertStatus(0, 0, st);
        assertEquals("one", read(in));
        rcv._klRcvBrowse(wait, 8, in, null, st);
        assertStatus(0, 0, st);
        assertEquals("two", read(in));
        assertEquals(2, Store.depth(Fx.QMGR, "Q.J.2"));
        assertEquals("one", receive(rcv, in, null));
        assertEquals("two", receive(rcv, in, null));
        assertEquals(null, receive(rcv, in, null));
        assertStatus(2, 35, st);
    }

    @Test
    void rollbackThenCommit() {
        KlNativeSender snd = sender("SP.Q3");
        KlNativePolicy sync = new KlNativePolicy();
        sync.handle_ = -8;
        KlNativeMessage out = message(s, "OUT");
        write(out, "unit of work");
        snd._klSndSend(sync, out, null, null, st);
        assertStatus(0, 0, st);
        s._klSessRollback(null, st);
        assertStatus(0, 0, st);
        assertEquals(0, Store.depth(Fx.QMGR, "Q.J.3"));
        snd._klSndSend(sync, out, null, null, st);
        s._klSessCommit(null, st);
        assertStatus(0, 0, st);
        assertEquals(1, Store.depth(Fx.QMGR, "Q.J.3"));
    }

    @Test
    void distributionListReachesEveryMember() {
        KlNativeDistributionList dl = s.createDistributionList("DL.TWO", st);
        assertStatus(0, 0, st);
        KlNativeMessage out = message(s, "OUT"), in = message(s, "IN");
        write(out, "to all");
        dl._klDstSend(null, out, null, st);
        assertStatus(0, 0, st);
        KlInt count = new KlInt(-1);
        dl._klDstGetSenderCount(count, st);
        assertEquals(2, count.value_);
        for (String sp : new String[] {"SP.Q2", "SP.Q3"}) {
            assertEquals("to all", receive(receiver(sp), in, null), sp);
        }
    }

    @Test
    void fileSentAndReceived() throws Exception {
        Path src = Fx.dir().resolve("e2e-file.txt");
        Path dst = Fx.dir().resolve("e2e-file.back");
        Files.deleteIfExists(dst);
        Files.writeString(src, "file contents\n".repeat(500));
        KlNativeSender snd = sender("SP.Q1");
        KlNativeReceiver rcv = receiver("SP.Q1");
        KlNativeMessage out = message(s, "FOUT"), in = message(s, "FIN");
        snd._klSndSendFile(out, text(src.toString()), st);
        assertStatus(0, 0, st);
        rcv._klRcvReceiveFile(in, text(dst.toString()), wait, st);
        assertStatus(0, 0, st);
        assertEquals(Files.readString(src), Files.readString(dst));
    }
}
