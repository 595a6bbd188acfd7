/* Code-page start-up: the system code page is the console's. */
#include "klcommon.h"

int xhv_xxxInitialize(void) {
    if (xhvCB == NULL) return xecC_E_NOT_INIT;
    xhvCB->systemCodePage = klPcConsoleCodePage();
    return 0;
}
