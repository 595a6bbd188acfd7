// main() of the test programs whose tests each need a process of their own: they check what
// the common services, the binding and the index tables set up once per process and never
// reset. ctest runs every test in a process of its own; so does this main when the program is
// run whole or with a filter that selects several tests: each selected test runs in a new
// process of this program, one after the other, and the run fails when one of them fails. A
// single selected test (and --gtest_list_tests) runs in this process, as a debugger needs it.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <sstream>
#include <string>
#include <vector>

namespace {

// Runs this program with the arguments; its standard output when wanted, and its exit status.
int runSelf(const std::vector<std::string>& args, std::string* out) {
    std::vector<char*> argv;
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    int pipeFd[2] = {-1, -1};
    if (out != nullptr && pipe(pipeFd) != 0) return -1;
    fflush(stdout);
    fflush(stderr);
    pid_t pid = fork();
    if (pid == 0) {
        if (out != nullptr) {
            dup2(pipeFd[1], STDOUT_FILENO);
            close(pipeFd[0]);
            close(pipeFd[1]);
        }
        execv("/proc/self/exe", argv.data());
        _exit(127);
    }
    if (out != nullptr) {
        close(pipeFd[1]);
        char buf[4096];
        ssize_t n;
        while (pid > 0 && (n = read(pipeFd[0], buf, sizeof buf)) > 0) out->append(buf, (size_t)n);
        close(pipeFd[0]);
    }
    int status = 0;
    if (pid < 0 || waitpid(pid, &status, 0) != pid) return -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// The full names of the tests the arguments select, as --gtest_list_tests prints them
// ("Suite." lines, then "  Test" lines, parameters after a '#').
std::vector<std::string> selectedTests(std::vector<std::string> args) {
    args.push_back("--gtest_list_tests");
    std::string listing, suite;
    std::vector<std::string> names;
    if (runSelf(args, &listing) != 0) return names;
    std::istringstream in(listing);
    for (std::string line; std::getline(in, line);) {
        bool isTest = line.compare(0, 2, "  ") == 0;
        std::string word = line.substr(isTest ? 2 : 0);
        word = word.substr(0, word.find_first_of(" #"));
        if (!isTest)
            suite = word;
        else if (!word.empty())
            names.push_back(suite + word);
    }
    return names;
}

} // namespace

int main(int argc, char** argv) {
    std::vector<std::string> args(argv, argv + argc);
    testing::InitGoogleTest(&argc, argv);
    if (testing::GTEST_FLAG(list_tests)) return RUN_ALL_TESTS();
    std::vector<std::string> tests = selectedTests(args);
    if (tests.size() <= 1) return RUN_ALL_TESTS();
    std::vector<std::string> failed;
    for (const std::string& t : tests) {
        std::vector<std::string> one = args;
        one.push_back("--gtest_filter=" + t);
        if (runSelf(one, nullptr) != 0) failed.push_back(t);
    }
    printf("\n%zu tests, each in a process of its own: %zu passed, %zu failed\n", tests.size(),
           tests.size() - failed.size(), failed.size());
    for (const std::string& t : failed) printf("  failed: %s\n", t.c_str());
    return failed.empty() ? 0 : 1;
}
