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
import java.nio.charset.StandardCharsets;
import java.util.ArrayList;
import java.util.List;
import org.junit.jupiter.api.Test;

/**
 * Texts through the bridge, run under the locales the registrations give (kltj.encoding is
 * the JVM's native encoding there): they cross in CCSID 1208, or in the one the property
 * com.ostrel.hv.klt.ccsid names (the queue manager then has that CCSID, so that the library
 * reads element texts in it), whatever the locale. Element names and values and topics that
 * the code page holds arrive through an RFH2 header as sent; one with a character it lacks or
 * a lone surrogate is refused with 2/139, adds nothing and writes no report.
 */
class TextsTest {
    static final String CCSID = System.getProperty("com.ostrel.hv.klt.ccsid", "1208");
    static final Charset CODE_PAGE =
        CCSID.equals("819") ? StandardCharsets.ISO_8859_1 : StandardCharsets.UTF_8;
    static final String[] TEXTS = {"café", "€ 5", "Größe", "日本語", "x\uD800y"};

    static boolean holds(String t) { return CODE_PAGE.newEncoder().canEncode(t); }

    @Test
    void textsCrossInTheirCodePageWhateverTheLocale() {
        assertEquals(System.getProperty("kltj.encoding"), System.getProperty("native.encoding"));
        Fx.prepare();
        assertEquals(0, Store.setQmgrCcsid(Fx.QMGR, Integer.parseInt(CCSID)));
        KlNativeSession s = Fx.session("TEXTS");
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
                if (holds(t)) {
                    assertStatus(0, 0, st);
                    sent.add(a);
                } else {
                    assertStatus(2, 139, st);
                }
            }
            out._klMsgAddTopic(text(t), st);
            if (holds(t)) {
                assertStatus(0, 0, st);
                sent.add(new String[] {"HVPSTopic", t});
            } else {
                assertStatus(2, 139, st);
            }
        }
        KlInt count = new KlInt();
        out._klMsgGetElementCount(count, st);
        assertEquals(sent.size(), count.value_);
        assertEquals(reports, Fx.reports().size());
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
        assertEquals(want, got);
        KlString topic = new KlString();
        in._klMsgGetTopic(0, topic, st);
        assertEquals("café", topic.value_);
    }
}
