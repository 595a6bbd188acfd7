/* Helpers of the repository tests: start-up of the common services, a scratch directory per
   test with copies of the fixtures, small repository files, and a tree opened on them. */
#ifndef KLT_TESTS_RPS_TEST_H
#define KLT_TESTS_RPS_TEST_H

#include <gtest/gtest.h>

#include <string>

#include "klrps.h"
#include "rps_doubles.h"

/* The fixtures directory and the current test's scratch directory (created empty, with
   copies of klt.dtd, full.xml and klthost.xml). */
std::string fixture(const std::string& name);
std::string scratch();
void copyFile(const std::string& from, const std::string& to);
void writeFile(const std::string& path, const std::string& text);
/* A repository file in the scratch directory: the XML declaration and document type, then
   <Repository> body </Repository>. Returns its path. */
std::string writeRepo(const std::string& name, const std::string& body);
/* Sets the file's modification time to now + delta seconds. */
void touch(const std::string& path, int delta);

/* Creates and opens a tree; fails the test when either step fails (warnings allowed). */
KLHRPS openTree(const std::string& repos, const std::string& host = "");
void releaseTree(KLHRPS tree);

/* Convenience wrappers that return the status block's code. */
int32_t objectName(KLHRPS tree, const std::string& name, int objectType, int nameType, int index,
                   std::string* out, int buffLen = 256);
int32_t updateObject(KLHRPS tree, const std::string& name, int objectType, int32_t handle);
int32_t countOf(KLHRPS tree, const std::string& name, int objectType, int itemType, int32_t* count);

#endif
