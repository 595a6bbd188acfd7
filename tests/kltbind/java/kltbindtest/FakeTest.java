package kltbindtest;

import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertTrue;

import com.ostrel.hv.klt.KlNativeBase;
import com.ostrel.hv.klt.KlNativeDistributionList;
import com.ostrel.hv.klt.KlNativeMessage;
import com.ostrel.hv.klt.KlNativePolicy;
import com.ostrel.hv.klt.KlNativePublisher;
import com.ostrel.hv.klt.KlNativeReceiver;
import com.ostrel.hv.klt.KlNativeSender;
import com.ostrel.hv.klt.KlNativeSubscriber;
import com.ostrel.hv.klt.KlStatus;
import com.ostrel.hv.klt.KlString;
import java.util.function.Consumer;
import org.junit.jupiter.api.Test;

/**
 * Against the recording fake of libklt.so: each native makes exactly one core call, with the
 * arguments in the core's order (the Java order differs for publish, subscribe and list
 * sends), -7 for the list's file send without a policy, file names with the length of their
 * bytes.
 */
class FakeTest {
    static <T extends KlNativeBase> T with(T obj, int handle) {
        obj.handle_ = handle;
        return obj;
    }

    static KlString text(String s) { return new KlString(s); }

    record Case(Consumer<KlStatus> call, String expected) {}

    @Test
    void nativesCallTheCoreWithTheirArgumentsInOrder() {
        assertTrue(Fake.present(), "the JVM runs without the fake");
        KlNativePolicy pol = with(new KlNativePolicy(), 0x02000002);
        KlNativeMessage msg = with(new KlNativeMessage(), 0x03000003);
        KlNativeMessage sel = with(new KlNativeMessage(), 0x03000004);
        KlNativeReceiver rcv = with(new KlNativeReceiver(), 0x04000005);
        KlNativeSender snd = with(new KlNativeSender(), 0x04000006);
        KlNativePublisher pub = with(new KlNativePublisher(), 0x04000007);
        KlNativeSubscriber sub = with(new KlNativeSubscriber(), 0x04000008);
        KlNativeDistributionList dl = with(new KlNativeDistributionList(), 0x05000009);
        Case[] cases = {
            new Case(st -> pub._klPubPublish(pol, msg, rcv, st),
                     "klPubPublish(67108871,33554434,67108869,50331651)"),
            new Case(st -> pub._klPubPublish(null, msg, null, st),
                     "klPubPublish(67108871,0,0,50331651)"),
            new Case(st -> sub._klSubSubscribe(pol, msg, rcv, st),
                     "klSubSubscribe(67108872,33554434,67108869,50331651)"),
            new Case(st -> sub._klSubUnsubscribe(null, msg, rcv, st),
                     "klSubUnsubscribe(67108872,0,67108869,50331651)"),
            new Case(st -> dl._klDstSend(pol, msg, rcv, st),
                     "klDstSend(83886089,33554434,67108869,0,NULL,50331651)"),
            new Case(st -> dl._klDstSendFile(msg, text("file.txt"), st),
                     "klDstSendFile(83886089,-7,0,0,NULL,8,\"file.txt\",50331651)"),
            new Case(st -> dl._klDstSendFile(msg, text("f\u00e9"), null, st),
                     "klDstSendFile(83886089,0,0,0,NULL,3,\"f\\xC3\\xA9\",50331651)"),
            new Case(st -> snd._klSndSend(pol, msg, rcv, sel, st),
                     "klSndSend(67108870,33554434,67108869,50331652,0,NULL,50331651)"),
            new Case(st -> snd._klSndSendFile(msg, text("a"), pol, st),
                     "klSndSendFile(67108870,33554434,0,0,NULL,1,\"a\",50331651)"),
            new Case(st -> snd._klSndSendFile(msg, text(""), st),
                     "klSndSendFile(67108870,0,0,0,NULL,0,\"\",50331651)"),
            new Case(st -> snd._klSndSendFile(msg, null, st),
                     "klSndSendFile(67108870,0,0,0,NULL,0,NULL,50331651)"),
            new Case(st -> rcv._klRcvReceive(pol, msg, snd, sel, st),
                     "klRcvReceive(67108869,33554434,50331652,0,NULL,NULL,50331651,67108870)"),
            new Case(st -> rcv._klRcvBrowse(null, 6, msg, null, st),
                     "klRcvBrowse(67108869,0,6,0,NULL,NULL,50331651,0)"),
            new Case(st -> rcv._klRcvBrowseSelect(pol, 8, msg, snd, sel, st),
                     "klRcvBrowseSelect(67108869,33554434,8,50331652,0,NULL,NULL,50331651,"
                         + "67108870)"),
            new Case(st -> rcv._klRcvReceiveFile(msg, text("in.dat"), sel, pol, st),
                     "klRcvReceiveFile(67108869,33554434,0,50331652,0,NULL,6,\"in.dat\","
                         + "50331651)"),
            new Case(st -> rcv._klRcvReceiveFile(msg, text("in.dat"), pol, st),
                     "klRcvReceiveFile(67108869,33554434,0,0,0,NULL,6,\"in.dat\",50331651)"),
            new Case(st -> rcv._klRcvReceiveFile(msg, text("in.dat"), sel, st),
                     "klRcvReceiveFile(67108869,0,0,50331652,0,NULL,6,\"in.dat\",50331651)"),
            new Case(st -> rcv._klRcvReceiveFile(msg, null, st),
                     "klRcvReceiveFile(67108869,0,0,0,0,NULL,0,NULL,50331651)"),
            new Case(st -> rcv._klRcvSetQueueName(text(""), st), "klRcvSetQueueName(67108869,0,\"\")"),
            new Case(st -> msg._klMsgSetFormat(text("AB\u0000CD"), st),
                     "klMsgSetFormat(50331651,2,\"AB\")"),
            new Case(st -> msg._klMsgSetCorrelId(null, st), "klMsgSetCorrelId(50331651,0,NULL)"),
        };
        for (Case c : cases) {
            Fake.reset();
            KlStatus st = new KlStatus();
            c.call().accept(st);
            assertEquals(1, Fake.count(), c.expected());
            assertEquals(c.expected(), Fake.call(0));
            assertEquals(0, st.completionCode_, c.expected());
        }
    }
}
