/* The natives of com.ostrel.hv.klt.KlNativeSubscriber: the rows of kltjava.def for that class. The
   javac header declares each export, so a row whose name or parameters differ from the Java
   declaration does not build. */
#include "com_ostrel_hv_klt_KlNativeSubscriber.h"
#include "kltjrows.h"

#undef KJ_ONLY_Subscriber
#define KJ_ONLY_Subscriber(x) x
#include "kltjava.def"
