package kltbindtest;

import static kltbindtest.Fx.text;
import static org.junit.jupiter.api.Assertions.assertAll;
import static org.junit.jupiter.api.Assertions.assertEquals;

import com.ostrel.hv.klt.KlElement;
import com.ostrel.hv.klt.KlInt;
import com.ostrel.hv.klt.KlNativeBase;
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
import java.nio.file.Files;
import java.nio.file.Path;
import java.lang.reflect.Method;
import java.util.ArrayList;
import java.util.Arrays;
import java.util.List;
import java.util.function.Consumer;
import org.junit.jupiter.api.Test;
import org.junit.jupiter.api.function.Executable;

/**
 * Objects used after their end: every native of each class on an object its session deleted
 * and on the objects of a deleted session (handle_ kept, as the bridge never clears it), and
 * the operations of each class on a session that was closed. Each call ends with the core's
 * status, never an exception; -Xcheck:jni watches every call.
 */
class MisuseTest {
    /** One session's objects, one of each kind. */
    static final class Objects {
        final KlNativeSession s;
        final KlNativePolicy pol;
        final KlNativeMessage msg, sel;
        final KlNativeSender snd;
        final KlNativeReceiver rcv;
        final KlNativePublisher pub;
        final KlNativeSubscriber sub;
        final KlNativeDistributionList dl;

        Objects(String name, boolean open) {
            s = open ? Fx.session(name) : Fx.newSession(name);
            KlStatus st = new KlStatus();
            pol = Fx.policy(s, "POL.WAIT");
            msg = Fx.message(s, "M");
            sel = Fx.message(s, "SEL");
            snd = s.createSender("SP.Q1", st);
            rcv = s.createReceiver("SP.Q1", st);
            pub = s.createPublisher("PUB.J", st);
            sub = s.createSubscriber("SUB.J", st);
            dl = s.createDistributionList("DL.TWO", st);
            Fx.assertStatus(0, 0, st);
        }

        KlNativeBase[] all() { return new KlNativeBase[] {s, pol, msg, snd, rcv, pub, sub, dl}; }

        /** Deletes one object through its session's native; its handle_ stays. */
        void delete(KlNativeBase obj) {
            KlStatus st = new KlStatus();
            if (obj instanceof KlNativeSession) s._klSessDelete(st);
            else if (obj instanceof KlNativePolicy) s._klSessDeletePolicy(pol, st);
            else if (obj instanceof KlNativeMessage) s._klSessDeleteMessage(msg, st);
            else if (obj instanceof KlNativeSender) s._klSessDeleteSender(snd, st);
            else if (obj instanceof KlNativeReceiver) s._klSessDeleteReceiver(rcv, st);
            else if (obj instanceof KlNativePublisher) s._klSessDeletePublisher(pub, st);
            else if (obj instanceof KlNativeSubscriber) s._klSessDeleteSubscriber(sub, st);
            else s._klSessDeleteDistributionList(dl, st);
            Fx.assertStatus(0, 0, st);
        }

        /**
         * Arguments of a sweep: this session's objects, a holder that shows writes, the name
         * of a file that exists (so that a file transfer gets as far as the dead object).
         */
        Object argument(Class<?> type) throws Exception {
            for (KlNativeBase o : new KlNativeBase[] {pol, sel, snd, rcv}) {
                if (type == o.getClass()) return o;
            }
            if (type == KlInt.class) return new KlInt(HandleZeroTest.UNTOUCHED);
            if (type == KlString.class) return text(localFile().toString());
            if (type == KlElement.class) return new KlElement("n", "v", "t");
            if (type == byte[].class) return new byte[8];
            return HandleZeroTest.argument(type);
        }
    }

    /**
     * What the file natives of a dead sender, list or receiver give: a file transfer resolves the
     * default policy through the object's session, which a dead object no longer has (the
     * session's handle error), and reads a policy given before the object (the policy's
     * handle error when the policy died with its session).
     */
    static Integer deadFileTransfer(Method m, boolean policyDead) {
        if (!m.getName().matches("_kl(SndSend|DstSend|RcvReceive)File")) return null;
        if (!Arrays.asList(m.getParameterTypes()).contains(KlNativePolicy.class)) return 14;
        return policyDead ? 11 : null;
    }

    @Test
    void everyNativeOnADeletedObjectGivesItsHandleError() throws Exception {
        for (int i = 0; i < 8; i++) {
            Objects o = new Objects("DEL" + i, true);
            KlNativeBase target = o.all()[i];
            o.delete(target);
            HandleZeroTest.callEvery(target, o::argument, m -> deadFileTransfer(m, false));
            if (i > 0) o.s.delete(new KlStatus());
        }
    }

    @Test
    void everyNativeOnTheObjectsOfADeletedSessionGivesTheirHandleError() throws Exception {
        Objects o = new Objects("GONE", true);
        o.snd._klSndOpen(null, new KlStatus());
        o.rcv._klRcvOpen(null, new KlStatus());
        o.delete(o.s);
        for (KlNativeBase obj : o.all()) {
            HandleZeroTest.callEvery(obj, o::argument, m -> deadFileTransfer(m, true));
        }
    }

    static Path localFile() throws Exception {
        Path local = Fx.dir().resolve("misuse.txt");
        if (!Files.exists(local)) Files.writeString(local, "a file to send");
        return local;
    }

    record Row(String what, Consumer<KlStatus> call, int cc, int rc) {}

    @Test
    void operationsOnAClosedSessionGiveTheCoreStatus() throws Exception {
        Objects o = new Objects("CLOSED", true);
        KlString file = text(localFile().toString());
        KlStatus st = new KlStatus();
        o.snd._klSndOpen(null, st);
        o.rcv._klRcvOpen(null, st);
        o.s._klSessClose(null, st);
        Fx.assertStatus(0, 0, st);
        KlInt v = new KlInt();
        Row[] rows = {
            new Row("session close again", x -> o.s._klSessClose(null, x), 2, 37),
            new Row("session begin", x -> o.s._klSessBegin(null, x), 2, 57),
            new Row("session commit", x -> o.s._klSessCommit(null, x), 2, 57),
            new Row("session rollback", x -> o.s._klSessRollback(null, x), 2, 57),
            new Row("session create message", x -> o.s.createMessage("M2", x), 0, 0),
            new Row("policy wait time", x -> o.pol._klPolGetWaitTime(v, x), 0, 0),
            new Row("message write", x -> o.sel._klMsgWriteBytes(1, new byte[1], x), 0, 0),
            new Row("sender open", x -> o.snd._klSndOpen(null, x), 2, 57),
            new Row("sender send", x -> o.snd._klSndSend(null, o.msg, null, null, x), 2, 57),
            new Row("sender file", x -> o.snd._klSndSendFile(Fx.message(o.s, "F1"), file, x), 2,
                    57),
            new Row("sender name", x -> o.snd._klSndGetName(text(""), x), 0, 0),
            new Row("receiver open", x -> o.rcv._klRcvOpen(null, x), 2, 57),
            new Row("receiver receive", x -> o.rcv._klRcvReceive(o.pol, o.msg, null, null, x),
                    2, 57),
            new Row("receiver browse", x -> o.rcv._klRcvBrowse(o.pol, 0, o.msg, null, x), 2, 57),
            new Row("receiver file", x -> o.rcv._klRcvReceiveFile(o.msg, file, x), 2, 57),
            new Row("publisher open", x -> o.pub._klPubOpen(null, x), 2, 57),
            new Row("publisher publish", x -> o.pub._klPubPublish(null, o.msg, null, x), 2, 57),
            new Row("subscriber open", x -> o.sub._klSubOpen(null, x), 2, 57),
            new Row("subscriber subscribe", x -> o.sub._klSubSubscribe(null, o.msg, null, x),
                    2, 57),
            new Row("subscriber unsubscribe",
                    x -> o.sub._klSubUnsubscribe(null, o.msg, null, x), 2, 57),
            new Row("subscriber receive", x -> o.sub._klSubReceive(o.pol, null, o.msg, x), 2, 57),
            new Row("list open", x -> o.dl._klDstOpen(null, x), 2, 57),
            new Row("list send", x -> o.dl._klDstSend(null, o.msg, null, x), 2, 57),
            new Row("list file", x -> o.dl._klDstSendFile(Fx.message(o.s, "F2"), file, x), 2, 57),
            new Row("list members", x -> o.dl._klDstGetSenderCount(v, x), 0, 0),
        };
        List<Executable> checks = new ArrayList<>();
        for (Row r : rows) {
            KlStatus x = new KlStatus();
            r.call().accept(x);
            String got = x.completionCode_ + "/" + x.reasonCode_;
            checks.add(() -> assertEquals(r.cc() + "/" + r.rc(), got, r.what()));
        }
        assertAll(checks);
        o.s.delete(st);
        Fx.assertStatus(0, 0, st);
    }
}
