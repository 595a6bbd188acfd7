// Blocks the XML parser library allocates while reading a document type and never frees: not
// this library's leak. LeakSanitizer reads this list when the program runs under it.
extern "C" __attribute__((used, visibility("default"))) const char* __lsan_default_suppressions() {
    return "leak:libxerces-c\n";
}
