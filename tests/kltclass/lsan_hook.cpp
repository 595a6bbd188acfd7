// Leak checking of the tests built with KLT_SANITIZE: the XML parser keeps the allocations of
// the repository that the process-wide cache holds (the core library has no process-level
// shutdown that would release them). Every object of the class library is freed.
extern "C" __attribute__((visibility("default"))) const char* __lsan_default_suppressions() {
    return "leak:libxerces-c\n";
}
