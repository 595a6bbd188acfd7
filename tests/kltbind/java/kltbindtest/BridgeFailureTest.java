package kltbindtest;

import static kltbindtest.Fx.assertStatus;
import static kltbindtest.Fx.message;
import static kltbindtest.Fx.text;
import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertTrue;

import com.ostrel.hv.klt.KlInt;
import com.ostrel.hv.klt.KlNativeMessage;
import com.ostrel.hv.klt.KlNativeSession;
import com.ostrel.hv.klt.KlStatus;
import com.ostrel.hv.klt.KlString;
import java.util.List;
import java.util.function.Consumer;
import org.junit.jupiter.api.Test;

/**
 * Failures of the bridge itself: a KlString without a String, no status object, conversions
 * that return null or throw. Each gives status 2 with the bridge's reason (when there is a
 * status), exactly one first-failure report under the native's label, no pending exception,
 * and the core called or not as the frame says.
 */
class BridgeFailureTest {
    /** Conversions that fail: returning null, or throwing. */
    static class NullConversions extends KlNativeMessage {
        @Override
        public byte[] toNativeBytes(String s) { return null; }

        @Override
        public String fromNativeBytes(byte[] b) { return null; }
    }

    static class ThrowingConversions extends KlNativeMessage {
        @Override
        public byte[] toNativeBytes(String s) { throw new IllegalStateException("to"); }

        @Override
        public String fromNativeBytes(byte[] b) { throw new IllegalStateException("from"); }
    }

    record Case(String what, KlNativeMessage target, Consumer<KlStatus> call, boolean status,
                int reason, String label, String probe, String c1, String c2,
                boolean coreCalled) {}

    @Test
    void failuresOfTheFrame() {
        KlNativeSession s = Fx.session("BRIDGE");
        KlNativeMessage real = message(s, "REAL");
        KlNativeMessage nulls = new NullConversions(), throwing = new ThrowingConversions();
        nulls.handle_ = real.handle_;
        throwing.handle_ = real.handle_;
        KlString name = new KlString("kept");
        Case[] cases = {
            new Case("KlString without a String", real,
                st -> real._klMsgSetFormat(new KlString(), st), true, 500,
                "kltJava: klMsgSetFormat", "110", "GetObjectField failed", "", false),
            new Case("toNativeBytes returns null", nulls,
                st -> nulls._klMsgSetFormat(text("NEWFMT"), st), true, 501,
                "kltJava: klMsgSetFormat", "111", "METHOD call failed", "toNativeBytes", false),
            new Case("toNativeBytes throws", throwing,
                st -> throwing._klMsgSetFormat(text("NEWFMT"), st), true, 501,
                "kltJava: klMsgSetFormat", "111", "METHOD call failed", "toNativeBytes", false),
            new Case("fromNativeBytes returns null", nulls,
                st -> nulls._klMsgGetName(name, st), true, 501,
                "kltJava: klMsgGetName", "116", "METHOD call failed", "fromNativeBytes", true),
            new Case("fromNativeBytes throws", throwing,
                st -> throwing._klMsgGetName(name, st), true, 501,
                "kltJava: klMsgGetName", "116", "METHOD call failed", "fromNativeBytes", true),
            new Case("no status object", real, st -> real._klMsgSetFormat(text("NEWFMT"), null),
                false, 502, "kltJava: klMsgSetFormat", "117", "Unknown KlStatus CLASS", "",
                true),
            new Case("last error without status", real, st -> real._klMsgGetLastError(null),
                false, 502, "kltJava: klMsgGetLastError", "117", "Unknown KlStatus CLASS",
                "", true),
        };
        for (Case c : cases) {
            KlStatus ok = new KlStatus();
            real._klMsgSetFormat(text("OLDFMT"), ok);
            assertStatus(0, 0, ok);
            int before = Fx.reports().size();
            KlStatus st = new KlStatus();
            st.reasonCode_ = -1;
            c.call().accept(st);
            if (c.status()) assertStatus(2, c.reason(), st);
            else assertEquals(-1, st.reasonCode_, c.what());
            List<Fx.Report> reports = Fx.reports();
            assertEquals(before + 1, reports.size(), c.what() + " " + reports);
            Fx.Report r = reports.get(before);
            assertEquals(c.label() + " " + c.probe() + " " + c.c1() + " " + c.c2(),
                         r.function + " " + r.probe + " " + r.c1 + " " + r.c2, c.what());
            assertTrue(r.major.contains(String.valueOf(c.reason())), c.what() + " " + r);
            if (c.what().startsWith("fromNativeBytes")) {
                assertEquals("kept", name.value_, c.what());   // the core ran, nothing written
            } else if (!c.what().startsWith("last error")) {
                KlString fmt = new KlString();
                real._klMsgGetFormat(fmt, ok);
                assertEquals(c.coreCalled() ? "NEWFMT" : "OLDFMT", fmt.value_, c.what());
            }
        }
        KlInt type = new KlInt();
        real._klMsgGetType(type, new KlStatus());   // no exception was left pending
        assertEquals(8, type.value_);
    }
}
