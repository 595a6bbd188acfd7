/* Carries the platform layer under the name libklt.so, as the core library does, to show
   where the installed path comes from when the layer is loaded from that file. */
#include "klpc.h"

__attribute__((visibility("default"))) int kltpcInstalledPath(char* buffer, size_t size) {
    return klPcRegistryRead("SOFTWARE\\Ostrel\\Halvern KEL", "FilePath", buffer, size);
}
