// The XML parser library loses a block of its own each time it reads a document's external DTD
// (tests/ldup/lsan.supp says more); everything else is reported. LeakSanitizer reads this list
// when the program runs under it, also without the suite's suppressions file.
extern "C" __attribute__((used, visibility("default"))) const char* __lsan_default_suppressions() {
    return "leak:xercesc_3_2::XMLScanner::scanProlog\n";
}
