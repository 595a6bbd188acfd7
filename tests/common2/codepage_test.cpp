/*
 * Checks what starting the common services does with code pages: which system code page is chosen,
 * and how a KLTICCS.TBL found through KLT_XLAT_PATH becomes a search tree hung on xhvCB. A test
 * puts its environment and files in place first, then starts the services, then inspects xhvCB.
 * The failure tests call InitCommonServices directly, because Start() insists on success.
 */
#include <stdlib.h>

#include <string>
#include <vector>

#include "common2_fixture.h"
#include "klconv.h"

namespace {

class CodePage : public CommonTest {
  protected:
    // An inherited KLT_XLAT_PATH would make the no-tree test load a table, so it is removed here;
    // tests that want one set it before starting.
    void SetUp() override {
        CommonTest::SetUp();
        unsetenv("KLT_XLAT_PATH");
    }
    const klConvTableEntry* Tree() {
        return static_cast<const klConvTableEntry*>(xhvCB->conversionTree);
    }
};

TEST_F(CodePage, WithoutTheVariableNoTree) {
    Start();
    EXPECT_EQ(nullptr, xhvCB->conversionTree);
    EXPECT_GT(xhvCB->systemCodePage, 0);
    EXPECT_EQ(0, xhv_xxxInitialize());
}

// The scratch directory is empty, so the table cannot be found. The start fails, yet the control
// block stays allocated with a null tree.
TEST_F(CodePage, MissingControlFileFailsTheStartUp) {
    setenv("KLT_XLAT_PATH", dir_.c_str(), 1);
    EXPECT_EQ(xecX_S_REQUEST_FAILED, InitCommonServices("KLT", nullptr, nullptr));
    ASSERT_NE(nullptr, xhvCB);
    EXPECT_EQ(nullptr, xhvCB->conversionTree);
}

TEST_F(CodePage, OverLongDirectoryIsRefused) {
    // The suffix alone adds 301 characters, so the length does not depend on how short the scratch
    // path is.
    std::string longDir = dir_ + "/" + std::string(300, 'd');
    setenv("KLT_XLAT_PATH", longDir.c_str(), 1);
    EXPECT_EQ(xecX_S_REQUEST_FAILED, InitCommonServices("KLT", nullptr, nullptr));
}

TEST_F(CodePage, ControlFileLinesBecomeTreeEntries) {
    WriteFile(dir_ + "/KLTICCS.TBL",
              "# comment line\n"
              "\n"
              "   \t  \n"
              "500 37 1200 4 5 6\n"
              "  # 9 9 9 9 9 9\n"       // read as data: its first field converts to 0
              "-7 1 2 3 4 5 6 7 8\n"    // eight fields: the first six count
              "500 38 1201 14 15 16\n"  // same key: the last line wins
              "300\t0x12  70000 -1\r\n" // text that is not a number gives 0; missing fields 0
              "100 65535 255 1 1 1\n" +
                  std::string(300, ' ') + "900 1 2 3 4 5\n"); // read in pieces
    // The trailing slash covers a directory that already ends in its separator.
    setenv("KLT_XLAT_PATH", (dir_ + "/").c_str(), 1);
    Start();
    const klConvTableEntry* root = Tree();
    ASSERT_NE(nullptr, root);
    EXPECT_EQ(500, root->key); // first line read is the root

    const klConvTableEntry* e = klConvTableFind(root, 500);
    ASSERT_NE(nullptr, e);
    // The texts must follow the replacing line too: 38 is 0x26 and 1201 is 0x4b1, while the first
    // line would have left "0025" and "04b0".
    EXPECT_EQ(38, e->field2);
    EXPECT_EQ(1201, e->field3);
    EXPECT_EQ(14, e->field4);
    EXPECT_EQ(15, e->field5);
    EXPECT_EQ(16, e->field6);
    EXPECT_STREQ("04b1", e->field3Text);
    EXPECT_STREQ("0026", e->field2Text);

    e = klConvTableFind(root, 0);
    ASSERT_NE(nullptr, e);
    EXPECT_EQ(9, e->field2);

    e = klConvTableFind(root, -7);
    ASSERT_NE(nullptr, e);
    EXPECT_EQ(5, e->field6);

    // This line mixes a tab, a double space and a CR LF ending, and field4 must still read as -1.
    e = klConvTableFind(root, 300);
    ASSERT_NE(nullptr, e);
    EXPECT_EQ(0, e->field2);
    EXPECT_EQ(70000, e->field3);
    EXPECT_EQ(-1, e->field4);
    EXPECT_EQ(0, e->field6);
    EXPECT_STREQ("1117", e->field3Text); // 0x11170 cut to the entry's four characters
    EXPECT_STREQ("0000", e->field2Text);

    e = klConvTableFind(root, 100);
    ASSERT_NE(nullptr, e);
    EXPECT_STREQ("ffff", e->field2Text);
    EXPECT_STREQ("00ff", e->field3Text);

    // Finding 900 shows that 300 leading blanks do not lose a record. 37 occurs only as a second
    // field, and 9 would be a key only if the "#" were skipped.
    EXPECT_NE(nullptr, klConvTableFind(root, 900));
    EXPECT_EQ(nullptr, klConvTableFind(root, 37));
    EXPECT_EQ(nullptr, klConvTableFind(root, 9));

    // Binary-search order throughout.
    std::vector<const klConvTableEntry*> stack{root};
    // An explicit stack visits the nodes, comparing children with their parent. The comparisons
    // are strict, so a second 500 directly below the first would fail.
    while (!stack.empty()) {
        const klConvTableEntry* n = stack.back();
        stack.pop_back();
        if (n->left) {
            EXPECT_LT(n->left->key, n->key);
            stack.push_back(n->left);
        }
        if (n->right) {
            EXPECT_GT(n->right->key, n->key);
            stack.push_back(n->right);
        }
    }
}

// Nothing is started here, so this relies on the test having its own process; an earlier start
// would leave xhvCB set.
TEST_F(CodePage, WithoutCommonServicesNotInitialised) {
    EXPECT_EQ(nullptr, xhvCB);
    EXPECT_EQ(xecC_E_NOT_INIT, xhv_xxxInitialize());
}

} // namespace

namespace {

class CodePageFallback : public CommonTest {};

TEST_F(CodePageFallback, UnknownCharacterSetGives437WithAReport) {
    // A locale that is not installed and whose character set has no CCSID.
    setenv("LC_ALL", "xx_XX.NOSUCHSET", 1);
    StartTraced();
    EXPECT_EQ(437, xhvCB->systemCodePage);
    std::string reports = ReadReports(dir_);
    EXPECT_NE(std::string::npos, reports.find("ObtainSystemCp"));
    EXPECT_NE(std::string::npos, reports.find("Failure in attempting to establish System"));
    EXPECT_NE(std::string::npos, ReadTraces(dir_).find("Code page is 437"));
}

} // namespace
