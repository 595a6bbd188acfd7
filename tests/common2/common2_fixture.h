// Shared set-up of the common-services tests: a fresh scratch directory per test and the
// common services started in this process (every test runs in a process of its own).
#pragma once
#include <gtest/gtest.h>

#include <string>

#include "klcommon.h"

class CommonTest : public ::testing::Test {
  protected:
    void SetUp() override;
    // Starts the common services; call after setting the environment a test needs.
    void Start();
    // Starts them with a trace file in dir_ that takes every text line.
    void StartTraced();
    std::string dir_; // per-test scratch directory, created empty
};

std::string ReadFile(const std::string& path);
void WriteFile(const std::string& path, const std::string& text);
// Text of every file in dir whose name ends in ext (".PRB" reports, ".TRC" traces).
std::string ReadFilesEnding(const std::string& dir, const std::string& ext);
inline std::string ReadReports(const std::string& dir) { return ReadFilesEnding(dir, ".PRB"); }
inline std::string ReadTraces(const std::string& dir) { return ReadFilesEnding(dir, ".TRC"); }
