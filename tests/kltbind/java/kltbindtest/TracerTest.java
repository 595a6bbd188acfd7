package kltbindtest;

import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertFalse;
import static org.junit.jupiter.api.Assertions.assertTrue;

import com.ostrel.hv.klt.KlNativeTracer;
import com.ostrel.hv.klt.KlString;
import java.nio.charset.StandardCharsets;
import java.nio.file.Files;
import java.nio.file.Path;
import java.util.List;
import org.junit.jupiter.api.Test;

/**
 * The tracer in a fresh JVM without trace variables: nothing is traced before _traceOpen, the
 * first open fixes level and location, a second changes nothing; Java names appear in entry,
 * exit and text lines; a text that cannot be converted leaves one report under the tracer's
 * own label.
 */
class TracerTest {
    static KlString text(String s) { return new KlString(s); }

    @Test
    void traceUnderJavaNames() throws Exception {
        KlNativeTracer t = new KlNativeTracer();
        Path where = Fx.dir().resolve("trace"), other = Fx.dir().resolve("other");
        Files.createDirectories(where);
        Files.createDirectories(other);
        t._traceEntry(text("Early.entry"));
        t._traceText(text("early text"));
        t._traceExit(text("Early.entry"), 0);
        t._traceOpen(text("9"), text(where.toString()));
        t._traceOpen(text("0"), text(other.toString()));
        t._traceEntry(text("JavaApp.run"));
        t._traceText(text("java says hello"));
        t._traceOpen(null, text(other.toString()));          // a null text: nothing happens
        Fx.session("TRACED").delete(new com.ostrel.hv.klt.KlStatus());
        t._traceExit(text("JavaApp.run"), 0);
        t._traceClose();
        t._traceText(text("after close"));
        t._tracePRBD(text("JavaApp.fail"), 4242, 7, 8, text("c one"), text("c two"), text(""));
        KlString broken = new KlString();                     // holds no String
        t._tracePRBD(text("JavaApp.fail"), 4343, 7, 8, text("c one"), broken, text(""));

        String file = String.format("KLT%05d.TRC", ProcessHandle.current().pid());
        String trace = Files.readString(where.resolve(file), StandardCharsets.ISO_8859_1);
        for (String expected : new String[] {"JavaApp.run", "java says hello", "after close",
                                             "kltJava: klSessCreateX", "kltJava: klSesDelete"}) {
            assertTrue(trace.contains(expected), expected);
        }
        for (String absent : new String[] {"Early.entry", "early text"}) {
            assertFalse(trace.contains(absent), absent);
        }
        try (var files = Files.list(other)) {
            assertEquals(0, files.count());
        }
        List<Fx.Report> reports = Fx.reports(where);
        assertEquals(2, reports.size(), reports.toString());
        Fx.Report r = reports.get(0);
        assertEquals("JavaApp.fail 4242 c one c two", r.function + " " + r.probe + " " + r.c1
                                                            + " " + r.c2);
        r = reports.get(1);
        assertEquals("kltJava: tracePRBD 110 GetObjectField failed",
                     r.function + " " + r.probe + " " + r.c1);
        assertTrue(r.major.contains("500"), r.major);
    }
}
