package kltbindtest;

import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertTrue;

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
import com.ostrel.hv.klt.KlNativeTracer;
import com.ostrel.hv.klt.KlStatus;
import com.ostrel.hv.klt.KlString;
import java.lang.reflect.Method;
import java.lang.reflect.Modifier;
import java.util.ArrayList;
import java.util.List;
import java.util.Map;
import java.util.Set;
import org.junit.jupiter.api.Test;

/**
 * Every native (the tracer's and session creation aside) called on an object whose handle_ is
 * 0, with arguments that would pass: the core's handle error of the class in the status, no
 * exception, and no holder written except by the natives that write whatever the result.
 */
class HandleZeroTest {
    static final Map<Class<?>, Integer> HANDLE_ERROR = Map.of(
        KlNativeSession.class, 14, KlNativePolicy.class, 11, KlNativeMessage.class, 13,
        KlNativeSender.class, 12, KlNativeReceiver.class, 12, KlNativePublisher.class, 12,
        KlNativeSubscriber.class, 12, KlNativeDistributionList.class, 12);
    static final Set<String> NOT_CALLED = Set.of("_klSessCreate", "_klSessCreateX");
    /** The natives that write their holder whatever the call returned, and what they write. */
    static final Map<String, Integer> WRITE_ANYWAY =
        Map.of("_klPolGetWaitTime", 0, "_klDstGetSenderCount", 0, "_klDstGetSenderHandle", 0);
    static final int UNTOUCHED = -55;

    static Object argument(Class<?> type) throws Exception {
        if (type == int.class) return 0;
        if (type == KlString.class) return new KlString("X");
        if (type == KlInt.class) return new KlInt(UNTOUCHED);
        if (type == KlElement.class) return new KlElement("n", "v", "t");
        if (type == byte[].class) return new byte[8];
        return type.getConstructor().newInstance();   // another native object, handle 0
    }

    static List<Method> natives(Class<?> c) {
        List<Method> out = new ArrayList<>();
        for (Method m : c.getDeclaredMethods()) {
            if (Modifier.isNative(m.getModifiers())) out.add(m);
        }
        return out;
    }

    @Test
    void everyNativeGivesTheHandleErrorOfItsClass() throws Exception {
        Fx.prepare();
        int called = 0, unlinked = 0;
        for (Map.Entry<Class<?>, Integer> e : HANDLE_ERROR.entrySet()) {
            KlNativeBase self = (KlNativeBase) e.getKey().getConstructor().newInstance();
            for (Method m : natives(e.getKey())) {
                if (NOT_CALLED.contains(m.getName())) continue;
                Class<?>[] types = m.getParameterTypes();
                Object[] args = new Object[types.length];
                KlStatus st = new KlStatus();
                KlInt holder = null;
                for (int i = 0; i < types.length - 1; i++) {
                    args[i] = argument(types[i]);
                    if (args[i] instanceof KlInt) holder = (KlInt) args[i];
                }
                args[types.length - 1] = st;
                try {
                    m.invoke(self, args);
                } catch (java.lang.reflect.InvocationTargetException x) {
                    if (!(x.getCause() instanceof UnsatisfiedLinkError)) throw x;
                    unlinked++;   // a native over a core function not built yet
                    continue;
                }
                String what = m + " ";
                assertEquals("2/" + e.getValue(), st.completionCode_ + "/" + st.reasonCode_, what);
                assertEquals(0, self.handle_, what);
                if (holder != null) {
                    assertEquals(WRITE_ANYWAY.getOrDefault(m.getName(), UNTOUCHED),
                                 holder.value_, what);
                }
                called++;
            }
        }
        int all = natives(KlNativeTracer.class).size() + called + NOT_CALLED.size();
        assertTrue(called > 100, "natives called: " + called);
        assertEquals(139, all + unlinked);
        assertEquals(Integer.getInteger("kltj.natives", 139).intValue(), all);
    }
}
