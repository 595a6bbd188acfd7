package kltbindtest;

import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertNotNull;

import com.ostrel.hv.klt.KlNativeMessage;
import com.ostrel.hv.klt.KlNativePolicy;
import com.ostrel.hv.klt.KlNativeSession;
import com.ostrel.hv.klt.KlStatus;
import com.ostrel.hv.klt.KlString;
import java.io.IOException;
import java.nio.file.Files;
import java.nio.file.Path;
import java.nio.file.Paths;
import java.nio.file.StandardCopyOption;
import java.util.ArrayList;
import java.util.List;

/**
 * The tests' scratch directory (one per JVM, KLTJ_TEST_DIR, also the stand-in's store), the
 * repository and host file of tests/fixtures/kltbind, the queues of QM.J, sessions over them,
 * and the first-failure reports of this process.
 */
public final class Fx {
    public static final String QMGR = "QM.J";
    public static final String[] QUEUES = {
        "Q.J.1", "Q.J.2", "Q.J.3", "Q.J.REPLY", "Q.J.BROKER", "Q.J.SUBQ", "Q.J.TYPED"};
    private static boolean prepared;

    private Fx() {}

    public static Path dir() { return Paths.get(System.getenv("KLTJ_TEST_DIR")); }

    /** Files and queues, once per JVM. */
    public static synchronized void prepare() {
        if (prepared) return;
        Path fixtures = Paths.get(System.getProperty("kltj.fixtures"));
        try {
            Files.createDirectories(dir());
            for (String[] f : new String[][] {{"kltbind/klt.xml", "klt.xml"},
                                              {"kltbind/klthost.xml", "klthost.xml"},
                                              {"repository/klt.dtd", "klt.dtd"}}) {
                Files.copy(fixtures.resolve(f[0]), dir().resolve(f[1]),
                           StandardCopyOption.REPLACE_EXISTING);
            }
        } catch (IOException e) {
            throw new IllegalStateException(e);
        }
        assertEquals(0, Store.defineQmgr(QMGR));
        for (String q : QUEUES) assertEquals(0, Store.defineQueue(QMGR, q));
        assertEquals(0, Store.brokerQueue(QMGR, "Q.J.BROKER"));
        prepared = true;
    }

    public static KlString text(String s) { return new KlString(s); }

    /** A closed session over the fixtures' repository; null when the creation failed. */
    public static KlNativeSession newSession(String name) {
        prepare();
        KlNativeSession s = new KlNativeSession();
        KlStatus st = new KlStatus();
        s.create(name, dir().toString(), "klt.xml", "klthost.xml", "", st);
        assertEquals(0, st.completionCode_, "session creation " + st);
        return s;
    }

    /** A session opened with its default policy. */
    public static KlNativeSession session(String name) {
        KlNativeSession s = newSession(name);
        KlStatus st = new KlStatus();
        s._klSessOpen(null, st);
        assertStatus(0, 0, st);
        return s;
    }

    public static KlNativePolicy policy(KlNativeSession s, String name) {
        KlStatus st = new KlStatus();
        KlNativePolicy p = s.createPolicy(name, st);
        assertNotNull(p, "policy " + name + " " + st);
        return p;
    }

    public static KlNativeMessage message(KlNativeSession s, String name) {
        KlStatus st = new KlStatus();
        KlNativeMessage m = s.createMessage(name, st);
        assertNotNull(m, "message " + name + " " + st);
        return m;
    }

    public static void assertStatus(int cc, int rr, KlStatus st) {
        assertEquals(cc + "/" + rr, st.completionCode_ + "/" + st.reasonCode_);
    }

    /** One first-failure report: function, probe, major code, comments. */
    public static final class Report {
        public String function = "", probe = "", major = "", minor = "";
        public String c1 = "", c2 = "", c3 = "";

        @Override
        public String toString() {
            return function + " " + probe + " " + major + "/" + minor + " [" + c1 + "|" + c2 + "|"
                + c3 + "]";
        }
    }

    /** The first-failure reports this process wrote, oldest first. */
    public static List<Report> reports() { return reports(dir()); }

    /** The first-failure reports this process wrote into a directory, oldest first: those
        of the common services ("KLT<pid>.PRB") after those written before they started
        ("<pid>.PRB"). */
    public static List<Report> reports(Path where) {
        long pid = ProcessHandle.current().pid();
        List<String> lines = new ArrayList<>();
        for (String name : new String[] {String.format("%05d.PRB", pid),
                                         String.format("KLT%05d.PRB", pid)}) {
            Path file = where.resolve(name);
            if (!Files.exists(file)) continue;
            try {
                lines.addAll(Files.readAllLines(file, java.nio.charset.StandardCharsets.ISO_8859_1));
            } catch (IOException e) {
                throw new IllegalStateException(e);
            }
        }
        List<Report> out = new ArrayList<>();
        Report r = null;
        for (String line : lines) {
            String v = line.contains(":- ") ? line.substring(line.indexOf(":- ") + 3)
                                                   .replaceAll("\\s*\\|\\s*$", "") : null;
            if (line.contains("Function Name")) {
                r = new Report();
                out.add(r);
                r.function = v;
            } else if (r == null || v == null) {
                continue;
            } else if (line.contains("Probe Id")) {
                r.probe = v.replaceAll("^[^0-9]*", "");   // the component prefix, if any
            } else if (line.contains("Major Errorcode")) {
                r.major = v;
            } else if (line.contains("Minor Errorcode")) {
                r.minor = v;
            } else if (line.contains("Comment1")) {
                r.c1 = v;
            } else if (line.contains("Comment2")) {
                r.c2 = v;
            } else if (line.contains("Comment3")) {
                r.c3 = v;
            }
        }
        return out;
    }
}
