package kltbindtest;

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
import org.junit.jupiter.api.function.Executable;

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

    /** What a sweep passes for an argument of a given type. */
    interface Arguments {
        Object of(Class<?> type) throws Exception;
    }

    /** The reason a native is to give instead of its class's handle error, or null. */
    interface Codes {
        Integer of(Method m);
    }

    /**
     * Calls every native of self's class but those of NOT_CALLED, each with fresh arguments:
     * each must end with 2 and the class's handle error (or the reason codes gives it), no
     * exception, handle_ unchanged and no holder written but those of WRITE_ANYWAY. The number
     * of natives called.
     */
    static int callEvery(KlNativeBase self, Arguments args, Codes codes)
        throws Exception {
        int handleError = HANDLE_ERROR.get(self.getClass());
        int handle = self.handle_;
        List<Executable> checks = new ArrayList<>();
        for (Method m : natives(self.getClass())) {
            if (NOT_CALLED.contains(m.getName())) continue;
            Class<?>[] types = m.getParameterTypes();
            Object[] a = new Object[types.length];
            KlStatus st = new KlStatus();
            KlInt holder = null;
            for (int i = 0; i < types.length - 1; i++) {
                a[i] = args.of(types[i]);
                if (a[i] instanceof KlInt) holder = (KlInt) a[i];
            }
            a[types.length - 1] = st;
            m.invoke(self, a);
            String what = m.toString();
            Integer code = codes.of(m);
            String want = "2/" + (code != null ? code : handleError);
            String got = st.completionCode_ + "/" + st.reasonCode_;
            int handleAfter = self.handle_;
            int held = holder == null ? 0 : holder.value_;
            int wantHeld = WRITE_ANYWAY.getOrDefault(m.getName(), UNTOUCHED);
            boolean hasHolder = holder != null;
            checks.add(() -> {
                assertEquals(want, got, what);
                assertEquals(handle, handleAfter, what);
                if (hasHolder) assertEquals(wantHeld, held, what);
            });
        }
        assertAll(checks);
        return checks.size();
    }

    @Test
    void everyNativeGivesTheHandleErrorOfItsClass() throws Exception {
        Fx.prepare();
        int called = 0;
        for (Class<?> c : HANDLE_ERROR.keySet()) {
            called += callEvery((KlNativeBase) c.getConstructor().newInstance(),
                                HandleZeroTest::argument, m -> null);
        }
        int all = natives(KlNativeTracer.class).size() + called + NOT_CALLED.size();
        assertEquals(139, all);
    }
}
