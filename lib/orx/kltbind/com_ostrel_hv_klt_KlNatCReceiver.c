/* The natives of com.ostrel.hv.klt.KlNativeReceiver: the rows of kltjava.def for that class. The
   javac header declares each export, so a row whose name or parameters differ from the Java
   declaration does not build. */
#include "com_ostrel_hv_klt_KlNativeReceiver.h"
#include "kltjrows.h"

#undef KJ_ONLY_Receiver
#define KJ_ONLY_Receiver(x) x
#include "kltjava.def"
