package kltbindtest;

import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertTrue;

import com.ostrel.hv.klt.KlInt;
import com.ostrel.hv.klt.KlNativeMessage;
import com.ostrel.hv.klt.KlNativePolicy;
import com.ostrel.hv.klt.KlNativeSession;
import com.ostrel.hv.klt.KlStatus;
import com.ostrel.hv.klt.KlString;
import java.lang.reflect.Field;
import java.util.List;
import java.util.Map;
import java.util.function.Consumer;
import org.junit.jupiter.api.Test;

/**
 * Run in a JVM whose class path puts first a copy of one class compiled without one member
 * (the system property kltj.missing names it, "Class.member"). The native that needs the
 * member reports it with the frame's probe, leaves no exception pending and, where a status
 * object is still reachable, shows completion 2 and the bridge's reason.
 */
class MissingMemberTest {
    /** One missing member: the call that needs it, the reason then in the status (-1:
        reasonCode_ is the missing member; without completionCode_ the core's reason was
        written before the completion failed) and the report's probe, comment 1 and comment 2. */
    record Case(Consumer<KlStatus> call, int reason, String probe, String c1, String c2) {}

    static final Map<String, Case> CASES = Map.of(
        "KlNativeBase.handle_",
        new Case(st -> new KlNativeMessage()._klMsgSetType(1, st), 500, "118", "Unknown FIELD",
                 "handle_"),
        "KlNativeBase.toNativeBytes",
        new Case(st -> new KlNativeMessage()._klMsgSetFormat(text("F"), st), 501, "109",
                 "Unknown METHOD", "toNativeBytes"),
        "KlNativeBase.fromNativeBytes",
        new Case(st -> liveMessage()._klMsgGetName(new KlString(), st), 501, "114",
                 "Unknown METHOD", "fromNativeBytes"),
        "KlNativeBase.textCcsid",
        new Case(st -> liveMessage()._klMsgAddTopic(text("t"), st), 501, "121",
                 "Unknown METHOD", "textCcsid"),
        "KlString.value_",
        new Case(st -> new KlNativeMessage()._klMsgSetFormat(new KlString(), st), 500, "108",
                 "Unknown String FIELD", "value_"),
        "KlInt.value_",
        new Case(st -> new KlNativePolicy()._klPolGetWaitTime(new KlInt(), st), 500, "104",
                 "Unknown Integer FIELD", "value_"),
        "KlStatus.reasonCode_",
        new Case(st -> new KlNativeMessage()._klMsgSetType(1, st), -1, "119",
                 "Unknown Integer FIELD", "reasonCode_"),
        "KlStatus.completionCode_",
        new Case(st -> new KlNativeMessage()._klMsgSetType(1, st), 13, "120",
                 "Unknown Integer FIELD", "completionCode_"),
        "KlStatus.reasonCode2_",
        new Case(st -> new KlNativeMessage()._klMsgGetLastError(st), 500, "104",
                 "Unknown Integer FIELD", "reasonCode2_"),
        "KlStatus.statusText_",
        new Case(st -> new KlNativeMessage()._klMsgGetLastError(st), 500, "113",
                 "Unknown String FIELD", "statusText_"));

    /** A KlString through the one constructor every variant keeps. */
    static KlString text(String s) {
        KlString k = new KlString();
        set(k, "value_", s);
        return k;
    }

    static KlNativeMessage liveMessage() {
        KlNativeSession s = Fx.session("MISSING");
        return Fx.message(s, "LIVE");
    }

    static Object get(Object o, String field) {
        try {
            Field f = o.getClass().getField(field);
            return f.get(o);
        } catch (ReflectiveOperationException e) {
            return null;
        }
    }

    static void set(Object o, String field, Object value) {
        try {
            o.getClass().getField(field).set(o, value);
        } catch (ReflectiveOperationException e) {
            // the member this JVM runs without
        }
    }

    @Test
    void missingMemberIsReported() {
        String missing = System.getProperty("kltj.missing");
        Case c = CASES.get(missing);
        assertTrue(c != null, "no case for " + missing);
        Fx.prepare();
        KlStatus st = new KlStatus();
        c.call().accept(st);
        if (!missing.equals("KlStatus.completionCode_")) {
            assertEquals(2, get(st, "completionCode_"), missing);
        }
        if (c.reason() >= 0) assertEquals(c.reason(), get(st, "reasonCode_"), missing);
        List<Fx.Report> reports = Fx.reports();
        assertEquals(1, reports.size(), missing + " " + reports);
        Fx.Report r = reports.get(0);
        assertEquals(c.probe() + " " + c.c1() + " " + c.c2(), r.probe + " " + r.c1 + " " + r.c2);
        assertTrue(r.function.startsWith("kltJava: kl"), r.function);
        // nothing was left pending: the next native runs normally
        new KlNativeMessage()._klMsgClearErrorCodes(new KlStatus());
    }
}
