/* Linked into hvqmdef for its test on a full disk (samples/hvqmdef_full_disk.sh): from the
   start of the process, the stand-in's fault control fails every write that makes a file of
   the store longer, as a full disk does. */
#include "hvqmctl.h"

__attribute__((constructor)) static void fullDisk(void) {
    hvqmCtlStoreFault(HVQM_FAULT_FULL, 1, -1);
}
