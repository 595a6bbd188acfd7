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
import com.ostrel.hv.klt.KlNativeReceiver;
import com.ostrel.hv.klt.KlNativeSender;
import com.ostrel.hv.klt.KlNativeSession;
import com.ostrel.hv.klt.KlStatus;
import com.ostrel.hv.klt.KlString;
import java.nio.charset.Charset;
import java.util.ArrayList;
import java.util.List;
import org.junit.jupiter.api.Test;

/**
 * Texts through the bridge, run under the locales and code pages the registrations give
 * (kltj.encoding is the JVM's native encoding there, com.ostrel.hv.klt.ccsid the code page
 * texts cross in, kltj.charset Java's name for it): whatever the locale, and whether the queue
 * manager's CCSID is 1208 or the chosen one, element names and values and topics that the code
 * page holds arrive through an RFH2 header as sent and are found by name; one with a character
 * it lacks or a lone surrogate is refused with 2/139, adds nothing and writes no report.
 */
class TextsTest {
    static final String CCSID = System.getProperty("com.ostrel.hv.klt.ccsid", "1208");
    static final Charset CODE_PAGE = Charset.forName(System.getProperty("kltj.charset", "UTF-8"));
    static final String[] TEXTS = {"café", "5 €", "Größe", "ñ¿½", "日本語", "x\uD800y"};

    static boolean holds(String t) { return CODE_PAGE.newEncoder().canEncode(t); }

    @Test
    void textsCrossInTheirCodePageWhateverTheLocaleAndQueueManager() {
        assertEquals(System.getProperty("kltj.encoding"), System.getProperty("native.encoding"));
        Fx.prepare();
        for (String qmgrCcsid : new String[] {"1208", CCSID}) {
            assertEquals(0, Store.setQmgrCcsid(Fx.QMGR, Integer.parseInt(qmgrCcsid)));
            crossWhole(Fx.session("TEXTS." + qmgrCcsid), "queue manager " + qmgrCcsid);
        }
    }

    static void crossWhole(KlNativeSession s, String where) {
        KlNativePolicy wait = policy(s, "POL.WAIT");
        KlStatus st = new KlStatus();
        KlNativeSender snd = s.createSender("SP.TYPED", st);
        KlNativeReceiver rcv = s.createReceiver("SP.TYPED", st);
        KlNativeMessage out = message(s, "OUT"), in = message(s, "IN");
        int reports = Fx.reports().size();
        List<String[]> sent = new ArrayList<>();
        for (String t : TEXTS) {
            String[][] adds = {{"n" + t, "v"}, {"n", t}};
            for (String[] a : adds) {
                out._klMsgAddElement(new KlElement(a[0], a[1], "string"), 0, st);
                assertStatus(holds(t) ? 0 : 2, holds(t) ? 0 : 139, st);
                if (holds(t)) sent.add(a);
            }
            out._klMsgAddTopic(text(t), st);
            assertStatus(holds(t) ? 0 : 2, holds(t) ? 0 : 139, st);
            if (holds(t)) sent.add(new String[] {"HVPSTopic", t});
        }
        KlInt count = new KlInt();
        out._klMsgGetElementCount(count, st);
        assertEquals(sent.size(), count.value_, where);
        assertEquals(reports, Fx.reports().size(), where);
        snd._klSndSend(null, out, null, null, st);
        assertStatus(0, 0, st);
        rcv._klRcvReceive(wait, in, null, null, st);
        assertStatus(0, 0, st);
        List<String> got = new ArrayList<>(), want = new ArrayList<>();
        for (String[] a : sent) want.add(a[0] + "=" + a[1]);
        for (int i = 0; i < sent.size(); i++) {
            KlElement e = new KlElement();
            in._klMsgGetElement(i, e, st);
            assertStatus(0, 0, st);
            got.add(e.name_ + "=" + e.value_);
        }
        want.sort(null);   // the header groups the topics in a folder of their own
        got.sort(null);
        assertEquals(want, got, where);
        for (String t : TEXTS) {
            if (!holds(t)) continue;
            KlElement e = new KlElement();
            in._klMsgGetNamedElement(text("n" + t), 0, e, st);
            assertStatus(0, 0, st);
            assertEquals("n" + t + "=v", e.name_ + "=" + e.value_, where);
            in._klMsgGetNamedElementCount(text("n" + t), count, st);
            assertEquals(1, count.value_, where);
        }
        KlString topic = new KlString();
        in._klMsgGetTopic(0, topic, st);
        assertEquals("café", topic.value_, where);
        s.delete(st);
        assertStatus(0, 0, st);
    }
}
