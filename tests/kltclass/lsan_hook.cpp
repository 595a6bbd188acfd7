// Leak checking of the tests built with KLT_SANITIZE: the XML parser library loses a block of its
// own each time it reads a document's external DTD (tests/ldup/lsan.supp says more). Every
// object of the class library is freed.
extern "C" __attribute__((visibility("default"))) const char* __lsan_default_suppressions() {
    return "leak:xercesc_3_2::XMLScanner::scanProlog\n";
}
