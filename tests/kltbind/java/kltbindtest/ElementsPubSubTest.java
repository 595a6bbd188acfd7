package kltbindtest;

import static kltbindtest.Fx.assertStatus;
import static kltbindtest.Fx.message;
import static kltbindtest.Fx.policy;
import static kltbindtest.Fx.text;
import static org.junit.jupiter.api.Assertions.assertEquals;

import com.ostrel.hv.klt.KlElement;
import com.ostrel.hv.klt.KlInt;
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
import java.nio.file.Files;
import org.junit.jupiter.api.AfterEach;
import org.junit.jupiter.api.BeforeEach;
import org.junit.jupiter.api.Test;

/**
 * Elements and publish/subscribe through the natives, libklt.so and the stand-in's broker,
 * in a JVM that traces (the cut of a long element name leaves a trace line).
 */
class ElementsPubSubTest {
    KlNativeSession s;
    KlNativePolicy wait;
    final KlStatus st = new KlStatus();

    @BeforeEach
    void open() {
        s = Fx.session("ELEMPS");
        wait = policy(s, "POL.WAIT");
    }

    @AfterEach
    void close() { s.delete(st); }

    String data(KlNativeMessage m) {
        KlInt len = new KlInt();
        m._klMsgGetDataLength(len, st);
        byte[] b = new byte[len.value_];
        m._klMsgReadBytes(len.value_, b, st);
        return new String(b, StandardCharsets.UTF_8);
    }

    @Test
    void typedElementsTravelWithNonAsciiNamesAndValues() {
        KlNativeSender snd = s.createSender("SP.TYPED", st);     // a header that keeps types
        KlNativeReceiver rcv = s.createReceiver("SP.TYPED", st);
        KlNativeMessage out = message(s, "OUT"), in = message(s, "IN");
        String[][] elements = {{"Größe", "42", "int"}, {"städte", "Zürich, Genève", "string"},
                               {"städte", "Bern", "string"}};
        for (String[] e : elements) {
            out._klMsgAddElement(new KlElement(e[0], e[1], e[2]), 0, st);
            assertStatus(0, 0, st);
        }
        snd._klSndSend(null, out, null, null, st);
        assertStatus(0, 0, st);
        rcv._klRcvReceive(wait, in, null, null, st);
        assertStatus(0, 0, st);
        for (int i = 0; i < elements.length; i++) {
            KlElement e = new KlElement();
            in._klMsgGetElement(i, e, st);
            assertStatus(0, 0, st);
            assertEquals(String.join("|", elements[i]), e.name_ + "|" + e.value_ + "|" + e.type_);
        }
        KlInt n = new KlInt();
        in._klMsgGetNamedElementCount(text("städte"), n, st);
        assertEquals(2, n.value_);
        KlElement second = new KlElement();
        in._klMsgGetNamedElement(text("städte"), 1, second, st);
        assertStatus(0, 0, st);
        assertEquals("Bern", second.value_);
        KlElement kept = new KlElement("kept", "kept", "kept");
        in._klMsgGetElement(3, kept, st);
        assertEquals(2, st.completionCode_);
        assertEquals("kept|kept|kept", kept.name_ + "|" + kept.value_ + "|" + kept.type_);
        in._klMsgDeleteNamedElement(text("städte"), 0, st);
        in._klMsgGetElementCount(n, st);
        assertEquals(2, n.value_);
        out._klMsgAddElement(null, 0, st);
        assertStatus(2, 45, st);
    }

    @Test
    void longElementNamesAreCutTo512Bytes() throws Exception {
        KlNativeMessage m = message(s, "LONG");
        String name = "n".repeat(512);
        m._klMsgAddElement(new KlElement(name, "v", "string"), 0, st);
        assertStatus(0, 0, st);
        KlElement e = new KlElement();
        m._klMsgGetNamedElement(text(name + "x"), 0, e, st);   // 513 bytes: looked up by 512
        assertStatus(0, 0, st);
        assertEquals(name, e.name_);
        m._klMsgGetNamedElement(text(name), 0, e, st);
        assertStatus(0, 0, st);
        String file = String.format("KLT%05d.TRC", ProcessHandle.current().pid());
        String trace = Files.readString(Fx.dir().resolve(file), StandardCharsets.ISO_8859_1);
        assertEquals(1, trace.split("elementName is too long; truncating", -1).length - 1);
    }

    @Test
    void onlyMatchingPublicationsUntilUnsubscribed() {
        KlNativePublisher pub = s.createPublisher("PUB.J", st);
        KlNativeSubscriber sub = s.createSubscriber("SUB.J", st);
        assertStatus(0, 0, st);
        KlNativeMessage cmd = message(s, "CMD"), pm = message(s, "PUBMSG");
        KlNativeMessage in = message(s, "IN");
        cmd._klMsgAddTopic(text("java/news"), st);
        assertStatus(0, 0, st);
        sub._klSubSubscribe(null, cmd, null, st);
        assertStatus(0, 0, st);
        String[][] pubs = {{"java/news", "first"}, {"java/other", "elsewhere"}};
        for (String[] p : pubs) {
            pm._klMsgReset(0, st);
            pm._klMsgAddTopic(text(p[0]), st);
            byte[] b = p[1].getBytes(StandardCharsets.UTF_8);
            pm._klMsgWriteBytes(b.length, b, st);
            pub._klPubPublish(null, pm, null, st);
            assertStatus(0, 0, st);
        }
        sub._klSubReceive(wait, null, in, st);
        assertStatus(0, 0, st);
        assertEquals("first", data(in));
        sub._klSubReceive(wait, null, in, st);
        assertStatus(2, 35, st);
        sub._klSubUnsubscribe(null, cmd, null, st);
        assertStatus(0, 0, st);
        pm._klMsgReset(0, st);
        pm._klMsgAddTopic(text("java/news"), st);
        pub._klPubPublish(null, pm, null, st);
        assertStatus(0, 0, st);
        sub._klSubReceive(wait, null, in, st);
        assertStatus(2, 35, st);
        KlString topic = new KlString();
        cmd._klMsgGetTopic(0, topic, st);
        assertEquals("java/news", topic.value_);
    }
}
