/* The XML repository tree: validation, failed loads, reference resolution and lookups. */
#include "rps_test.h"
#include "rpstree.h"

namespace {

/* Opens a fixture copied into the scratch directory; returns the open's code. */
int32_t openCode(const std::string& file, KLHRPS* out = nullptr) {
    std::string path = scratch() + "/" + file;
    copyFile(fixture(file), path);
    KLERRCODE st;
    KLHRPS tree = klRpsCreate(0, 0, 0, -1, "S", -1, path.c_str(), -1, "klthost.xml", &st);
    EXPECT_NE(nullptr, tree);
    int ok = klRpsOpen(tree, 0, 0, -1, path.c_str(), -1, "klthost.xml", &st);
    EXPECT_EQ(ok, klErrOk(&st));
    int32_t isOpen = -1;
    KLERRCODE st2;
    klRpsGetIsOpen(tree, 0, &isOpen, &st2);
    EXPECT_EQ(ok, isOpen) << file;
    if (out) *out = tree;
    else releaseTree(tree);
    return st.code;
}

TEST(RpsTree, BrokenFilesFailTheLoad) {
    const struct { const char* file; int32_t code; } cases[] = {
        {"notxml.xml", KL_ERR_RPS_XML_FATAL_ERROR},
        {"nodtd.xml", KL_ERR_RPS_XML_ERROR},
        {"invalid.xml", KL_ERR_RPS_XML_ERROR},
        {"nolabel.xml", KL_ERR_RPS_XML_ERROR},
        {"dupid.xml", KL_ERR_RPS_XML_ERROR},
        {"unresolved.xml", KL_ERR_RPS_UNRESOLVED_SRV_REF},
        {"emptyref.xml", KL_ERR_RPS_UNRESOLVED_SRV_REF},
    };
    for (const auto& c : cases) EXPECT_EQ(c.code, openCode(c.file)) << c.file;
    KLERRCODE st;
    KLHRPS tree = klRpsCreate(0, 0, 0, -1, "S", -1, "no-such-file.xml", -1, "", &st);
    EXPECT_FALSE(klRpsOpen(tree, 0, 0, -1, "no-such-file.xml", -1, "", &st));
    EXPECT_EQ(KL_ERR_RPS_XML_FATAL_ERROR, st.code);
    releaseTree(tree);
}

TEST(RpsTree, FailedLoadKeepsNothing) {
    /* nolabel.xml holds a valid policy after two bad objects: it is not kept. */
    KLHRPS tree = nullptr;
    EXPECT_EQ(KL_ERR_RPS_XML_ERROR, openCode("nolabel.xml", &tree));
    tree->isOpen = 1;                      /* look inside the failed tree */
    int32_t count = -1;
    EXPECT_EQ(KL_ERR_RPS_POLICY_NOT_FOUND, countOf(tree, "P.GOOD", KLRPS_POLICY, KLRPS_CONNECTION, &count));
    tree->isOpen = 0;
    releaseTree(tree);
}

TEST(RpsTree, WarningOnlyDocumentLoads) {
    KLHRPS tree = nullptr;
    EXPECT_EQ(KL_ERR_RPS_XML_WARNING, openCode("warning.xml", &tree));
    int32_t h = fakeCreate(KL_HTYPE_SERVICE);
    EXPECT_EQ(KL_ERR_OK, updateObject(tree, "SP.W", KLRPS_SERVICE, h));
    EXPECT_EQ("Q.W", fakeSnapshot(h).strings[1002]);
    releaseTree(tree);
}

TEST(RpsTree, ObjectsInsideObjectsAreNotObjects) {
    KLHRPS tree = openTree(writeRepo("n.xml",
        "<Policy xmi.label=\"P\" xmi.id=\"p\"><ServicePoint xmi.label=\"INNER\" xmi.id=\"inner\"/></Policy>"
        "<Policy xmi.label=\"P\" xmi.id=\"p2\"><SendAttributes_priority value=\"3\"/></Policy>"
        "<Publisher xmi.label=\"PUB\" xmi.id=\"pub\"/>"));
    EXPECT_EQ(KL_ERR_RPS_SERVICE_NOT_FOUND, updateObject(tree, "INNER", KLRPS_SERVICE, fakeCreate(KL_HTYPE_SERVICE)));
    /* Two policies named P: the first in document order answers. */
    int32_t h = fakeCreate(KL_HTYPE_POLICY);
    EXPECT_EQ(KL_ERR_OK, updateObject(tree, "P", KLRPS_POLICY, h));
    EXPECT_TRUE(fakeSnapshot(h).ints.empty());
    /* A publisher without a sender: an empty name. */
    std::string name = "x";
    EXPECT_EQ(KL_ERR_OK, objectName(tree, "PUB", KLRPS_PUBLISHER, KLRPS_SENDER, 0, &name));
    EXPECT_EQ("", name);
    releaseTree(tree);
}

TEST(RpsTree, GetNameBuffersAndNotFound) {
    KLHRPS tree = openTree(scratch() + "/full.xml");
    std::string name;
    /* "SP.3" has 4 bytes: a buffer length of 4 is enough, 3 is not. */
    EXPECT_EQ(KL_ERR_OK, objectName(tree, "DL.1", KLRPS_DISTLIST, KLRPS_SENDER, 1, &name, 4));
    EXPECT_EQ("SP.3", name);
    EXPECT_EQ(KL_ERR_RPS_BUFF_LEN_TOO_SMALL, objectName(tree, "DL.1", KLRPS_DISTLIST, KLRPS_SENDER, 1, &name, 3));
    const struct { int objectType, nameType; int32_t code; } cases[] = {
        {KLRPS_DISTLIST, KLRPS_SENDER, KL_ERR_RPS_DISTLIST_NOT_FOUND},
        {KLRPS_PUBLISHER, KLRPS_SENDER, KL_ERR_RPS_PUBLISHER_NOT_FOUND},
        {KLRPS_SUBSCRIBER, KLRPS_RECEIVER, KL_ERR_RPS_SUBS_NOT_FOUND},
        {KLRPS_POLICY, KLRPS_CONNECTION, KL_ERR_RPS_POLICY_NOT_FOUND},
        {KLRPS_POLICY, KLRPS_SENDER, KL_ERR_RPS_UNKNOWN_NAME_TYPE},
    };
    for (const auto& c : cases) {
        KLERRCODE st;
        char buf[32];
        int32_t len = 0;
        int ok = klRpsGetObjectName(tree, 0, -1, "NOBODY", c.objectType, c.nameType, 0, 31, &len, buf, &st);
        EXPECT_EQ(c.code, st.code);
        EXPECT_EQ(klErrOk(&st), ok);         /* publisher and subscriber misses are warnings */
    }
    EXPECT_EQ(KL_ERR_RPS_INVALID_INDEX, objectName(tree, "", KLRPS_HANDLER_LIST, KLRPS_POLICY_HANDLER, 2, &name));
    EXPECT_EQ(KL_ERR_OK, objectName(tree, "", KLRPS_HANDLER_LIST, KLRPS_POLICY_HANDLER, 0, &name));
    EXPECT_EQ("PH.1", name);
    releaseTree(tree);
}

TEST(RpsTree, ReloadReadsTheChangedFile) {
    std::string path = writeRepo("r.xml", "<ServicePoint xmi.label=\"OLD\" xmi.id=\"s\"/>");
    KLHRPS tree = openTree(path);
    writeRepo("r.xml", "<ServicePoint xmi.label=\"NEW\" xmi.id=\"s\"/>");
    KLERRCODE st;
    ASSERT_TRUE(klRpsOpen(tree, 0, 0, -1, path.c_str(), -1, "klthost.xml", &st));
    EXPECT_EQ(KL_ERR_RPS_SERVICE_NOT_FOUND, updateObject(tree, "OLD", KLRPS_SERVICE, fakeCreate(KL_HTYPE_SERVICE)));
    EXPECT_EQ(KL_ERR_OK, updateObject(tree, "NEW", KLRPS_SERVICE, fakeCreate(KL_HTYPE_SERVICE)));
    /* A failed reload empties the tree but leaves it open. */
    writeFile(path, "<not-xml");
    EXPECT_FALSE(klRpsOpen(tree, 0, 0, -1, path.c_str(), -1, "klthost.xml", &st));
    int32_t isOpen = 0;
    klRpsGetIsOpen(tree, 0, &isOpen, &st);
    EXPECT_EQ(1, isOpen);
    EXPECT_EQ(KL_ERR_RPS_SERVICE_NOT_FOUND, updateObject(tree, "NEW", KLRPS_SERVICE, fakeCreate(KL_HTYPE_SERVICE)));
    releaseTree(tree);
}

TEST(RpsTree, BackslashIsASeparator) {
    std::string dir = scratch();
    std::string path = writeRepo("sep.xml", "<ServicePoint xmi.label=\"S\" xmi.id=\"s\"/>");
    std::string back = path;
    back[dir.size()] = '\\';
    KLHRPS tree = openTree(back);
    EXPECT_EQ(KL_ERR_OK, updateObject(tree, "S", KLRPS_SERVICE, fakeCreate(KL_HTYPE_SERVICE)));
    releaseTree(tree);
}

TEST(RpsTree, NetworkDocumentTypeIsRefused) {
    std::string path = scratch() + "/net.xml";
    writeFile(path, "<?xml version=\"1.0\"?>\n<!DOCTYPE Repository SYSTEM \"http://127.0.0.1:1/klt.dtd\">\n"
                    "<Repository><ServicePoint xmi.label=\"S\" xmi.id=\"s\"/></Repository>\n");
    KLERRCODE st;
    KLHRPS tree = klRpsCreate(0, 0, 0, -1, "S", -1, path.c_str(), -1, "", &st);
    EXPECT_FALSE(klRpsOpen(tree, 0, 0, -1, path.c_str(), -1, "", &st));
    EXPECT_EQ(KL_ERR_RPS_XML_ERROR, st.code);
    releaseTree(tree);
}

}  // namespace
