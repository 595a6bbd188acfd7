import com.ostrel.hv.klt.KlInt;
import com.ostrel.hv.klt.KlNativeBase;
import com.ostrel.hv.klt.KlNativeMessage;
import com.ostrel.hv.klt.KlNativePolicy;
import com.ostrel.hv.klt.KlNativeReceiver;
import com.ostrel.hv.klt.KlNativeSender;
import com.ostrel.hv.klt.KlNativeSession;
import com.ostrel.hv.klt.KlStatus;
import java.nio.charset.StandardCharsets;
import java.util.Arrays;

/**
 * Request/response with the Java classes of kltJava: a client session sends requests to
 * RR.REQUEST naming the receiver RR.REPLY for their replies, a server session answers each
 * through a response sender, and the client takes the replies last request first, each
 * selected by its request, checking the text and the correlation id.
 * usage: java RequestReply [requests]
 */
public class RequestReply {
    private static final KlStatus st = new KlStatus();

    /**
     * Reports a call that failed or warned with its completion and reason, the queue manager's
     * own reason (the secondary reason of the last error of the object the call ran on) and, for
     * the failures a first run meets and the warnings that change what the sample does, what to
     * do; stops at a failure.
     */
    private static void check(String call, KlNativeBase object) {
        if (st.completionCode_ == 0) return;
        KlStatus last = new KlStatus();
        if (object instanceof KlNativeSession s) s._klSessGetLastError(last);
        if (object instanceof KlNativeSender s) s._klSndGetLastError(last);
        if (object instanceof KlNativeReceiver r) r._klRcvGetLastError(last);
        System.out.println(call + ": completion " + st.completionCode_ + ", reason "
                           + st.reasonCode_ + ", queue manager reason " + last.reasonCode2_);
        if (st.completionCode_ == 1) {
            if (st.reasonCode_ == 405)
                System.out.println("  what to do: the repository has no policy of that name"
                                   + " (check its spelling): the sample goes on with every"
                                   + " default, among them a receive that waits without limit");
            else if (st.reasonCode_ == 406 || st.reasonCode_ == 407)
                System.out.println("  what to do: the repository has no service point of that"
                                   + " name (check its spelling): the sample goes on with the"
                                   + " queue of that name");
            return;
        }
        if (last.reasonCode2_ == 2085)
            System.out.println("  what to do: the queue is not defined: define the sample's"
                               + " queues first: hvqmdef SAMPLE.REQUEST SAMPLE.REPLY");
        else if (last.reasonCode2_ == 2058)
            System.out.println("  what to do: the queue manager is not in the store: define it"
                               + " with the sample's queues: hvqmdef SAMPLE.REQUEST SAMPLE.REPLY"
                               + " (hvqmdef -m NAME ... for another one than HVQM)");
        else if (last.reasonCode2_ == 6000)
            System.out.println("  what to do: the queue manager's library HVSRV.so was not"
                               + " found: it is loaded from libklt.so's directory, else through"
                               + " LD_LIBRARY_PATH");
        else if (st.reasonCode_ == 110)
            System.out.println("  what to do: the queue manager cannot open its store"
                               + " (HVQM_DATA_PATH, else <prefix>/klt/hvqm), which must be yours"
                               + " to write: export HVQM_DATA_PATH=$HOME/hvqm and define the"
                               + " queues there with hvqmdef");
        System.exit(1);
    }

    private static KlNativeSession open(String name, String policy, KlNativePolicy[] pol) {
        KlNativeSession s = new KlNativeSession();
        s.create(name, "", "", "", "", st);   // "": the default repository and host file
        check("create " + name, s);
        pol[0] = s.createPolicy(policy, st);
        check("createPolicy " + policy, s);
        s._klSessOpen(pol[0], st);
        check("open " + name, s);
        return s;
    }

    private static void write(KlNativeMessage m, String text) {
        byte[] b = text.getBytes(StandardCharsets.UTF_8);
        m._klMsgReset(0, st);
        m._klMsgWriteBytes(b.length, b, st);
    }

    private static String read(KlNativeMessage m) {
        KlInt len = new KlInt();
        m._klMsgGetDataLength(len, st);
        byte[] b = new byte[len.value_];
        m._klMsgReadBytes(len.value_, b, st);
        return new String(b, StandardCharsets.UTF_8);
    }

    private static byte[] id(KlNativeMessage m, boolean correl) {
        byte[] b = new byte[24];
        KlInt len = new KlInt();
        if (correl) m._klMsgGetCorrelId(b, len, st);
        else m._klMsgGetMsgId(b, len, st);
        return b;
    }

    public static void main(String[] args) {
        int count = args.length == 1 ? Integer.parseInt(args[0]) : 20;
        if (args.length > 1 || count < 1) {
            System.err.println("usage: java RequestReply [requests]");
            System.exit(2);
        }
        KlNativePolicy[] pol = new KlNativePolicy[1], serverPol = new KlNativePolicy[1];
        KlNativeSession client = open("RR.JAVA.CLIENT", "RR.POLICY", pol);
        KlNativeSession server = open("RR.JAVA.SERVER", "RR.SERVER", serverPol);
        KlNativeSender requests = client.createSender("RR.REQUEST", st);
        check("createSender RR.REQUEST", client);
        KlNativeReceiver replies = client.createReceiver("RR.REPLY", st);
        check("createReceiver RR.REPLY", client);
        KlNativeReceiver incoming = server.createReceiver("RR.REQUEST", st);
        check("createReceiver RR.REQUEST", server);
        KlNativeSender responder = server.createSender("RR.RESPONDER", st);   // a response sender

        KlNativeMessage[] sent = new KlNativeMessage[count];
        for (int i = 0; i < count; i++) {
            sent[i] = client.createMessage("REQUEST." + i, st);
            write(sent[i], "request " + i);
            requests._klSndSend(pol[0], sent[i], replies, null, st);   // reply-to: RR.REPLY
            check("send request " + i, requests);
        }

        KlNativeMessage in = server.createMessage("IN", st);
        KlNativeMessage out = server.createMessage("OUT", st);
        for (int i = 0; i < count; i++) {
            incoming._klRcvReceive(serverPol[0], in, responder, null, st);
            check("receive request", incoming);
            write(out, "reply to " + read(in));
            responder._klSndSend(serverPol[0], out, null, in, st);   // correlation id: request's
            check("send reply", responder);
        }

        int matched = 0;
        KlNativeMessage reply = client.createMessage("REPLY", st);
        for (int i = count - 1; i >= 0; i--) {
            replies._klRcvReceive(pol[0], reply, null, sent[i], st);   // the request selects
            check("receive reply " + i, replies);
            if (read(reply).equals("reply to request " + i)
                && Arrays.equals(id(reply, true), id(sent[i], false)))
                matched++;
        }
        System.out.println("requests sent:   " + count);
        System.out.println("replies matched: " + matched);
        server.delete(st);
        client.delete(st);
        System.exit(matched == count ? 0 : 1);
    }
}
