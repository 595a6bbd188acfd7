/* The XML repository tree: validation, failed loads, reference resolution and lookups. */
#include "rps_test.h"
#include "rpstree.h"

#include <stdio.h>
#include <stdlib.h>

#include <vector>

namespace {

/* Opens a fixture copied into the scratch directory; returns the open's code. */
int32_t openCode(const std::string& file, KLHRPS* out = nullptr) {
    // Each call works on its own copy in the scratch directory, so the fixture stays as it is.
    std::string path = scratch() + "/" + file;
    copyFile(fixture(file), path);
    KLERRCODE st;
    KLHRPS tree = klRpsCreate(0, 0, 0, -1, "S", -1, path.c_str(), -1, "klthost.xml", &st);
    EXPECT_NE(nullptr, tree);
    int ok = klRpsOpen(tree, 0, 0, -1, path.c_str(), -1, "klthost.xml", &st);
    // The return value and the status must tell the same story for every fixture, whether it
    // loads, loads with a warning or fails.
    EXPECT_EQ(ok, klErrOk(&st));
    int32_t isOpen = -1;
    // The state query gets a status of its own, because st still holds the code of the open, which
    // is returned at the end.
    KLERRCODE st2;
    klRpsGetIsOpen(tree, 0, &isOpen, &st2);
    // A first open that fails must leave the tree closed. A failed reload is different:
    // ReloadReadsTheChangedFile checks that the tree stays open then.
    EXPECT_EQ(ok, isOpen) << file;
    // With out given, the tree passes to the caller, who must release it, even when the open
    // failed. Without it the tree is released here.
    if (out)
        *out = tree;
    else
        releaseTree(tree);
    return st.code;
}

// The codes fall into three groups: a text the parser cannot read is fatal, a document that is
// readable but not valid is an error, and a reference that leads to no service has a code of its
// own. An empty reference counts as unresolved, not as left out.
TEST(RpsTree, BrokenFilesFailTheLoad) {
    const struct {
        const char* file;
        int32_t code;
    } cases[] = {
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
    // A file that does not exist is reported by the open, with the same code as a file that is not
    // XML.
    EXPECT_FALSE(klRpsOpen(tree, 0, 0, -1, "no-such-file.xml", -1, "", &st));
    EXPECT_EQ(KL_ERR_RPS_XML_FATAL_ERROR, st.code);
    releaseTree(tree);
}

TEST(RpsTree, FailedLoadKeepsNothing) {
    /* nolabel.xml holds a valid policy after two bad objects: it is not kept. */
    KLHRPS tree = nullptr;
    EXPECT_EQ(KL_ERR_RPS_XML_ERROR, openCode("nolabel.xml", &tree));
    tree->isOpen = 1; /* look inside the failed tree */
    int32_t count = -1;
    // The lookup must miss. Without the flag set above, the closed state of the tree could hide
    // whether the policy had been kept.
    EXPECT_EQ(KL_ERR_RPS_POLICY_NOT_FOUND,
              countOf(tree, "P.GOOD", KLRPS_POLICY, KLRPS_CONNECTION, &count));
    // Puts back the state that the failed open left, before the tree is released.
    tree->isOpen = 0;
    releaseTree(tree);
}

// A warning is reported in the code but does not count as a failure: the tree is kept and its
// objects can be looked up, unlike after an error.
TEST(RpsTree, WarningOnlyDocumentLoads) {
    KLHRPS tree = nullptr;
    EXPECT_EQ(KL_ERR_RPS_XML_WARNING, openCode("warning.xml", &tree));
    int32_t h = fakeCreate(KL_HTYPE_SERVICE);
    EXPECT_EQ(KL_ERR_OK, updateObject(tree, "SP.W", KLRPS_SERVICE, h));
    EXPECT_EQ("Q.W", fakeSnapshot(h).strings[1002]);
    releaseTree(tree);
}

TEST(RpsTree, ObjectsInsideObjectsAreNotObjects) {
    KLHRPS tree = openTree(writeRepo(
        "n.xml",
        "<Policy xmi.label=\"P\" xmi.id=\"p\"><ServicePoint xmi.label=\"INNER\" "
        "xmi.id=\"inner\"/></Policy>"
        "<Policy xmi.label=\"P\" xmi.id=\"p2\"><SendAttributes_priority value=\"3\"/></Policy>"
        "<Publisher xmi.label=\"PUB\" xmi.id=\"pub\"/>"));
    // INNER stands inside a policy, so it cannot be found under its own name, although it has both
    // a label and an id.
    EXPECT_EQ(KL_ERR_RPS_SERVICE_NOT_FOUND,
              updateObject(tree, "INNER", KLRPS_SERVICE, fakeCreate(KL_HTYPE_SERVICE)));
    /* Two policies named P: the first in document order answers. */
    int32_t h = fakeCreate(KL_HTYPE_POLICY);
    EXPECT_EQ(KL_ERR_OK, updateObject(tree, "P", KLRPS_POLICY, h));
    // The first P has no settings and the second sets a priority of 3, so an empty map proves that
    // the first one answered and that the two were not merged.
    EXPECT_TRUE(fakeSnapshot(h).ints.empty());
    /* A publisher without a sender: an empty name. */
    std::string name = "x";
    EXPECT_EQ(KL_ERR_OK, objectName(tree, "PUB", KLRPS_PUBLISHER, KLRPS_SENDER, 0, &name));
    // The name started as "x", so the empty text must have been written by the lookup.
    EXPECT_EQ("", name);
    releaseTree(tree);
}

TEST(RpsTree, GetNameBuffersAndNotFound) {
    KLHRPS tree = openTree(scratch() + "/full.xml");
    std::string name;
    /* "SP.3" has 4 bytes: a buffer length of 4 is enough, 3 is not. */
    EXPECT_EQ(KL_ERR_OK, objectName(tree, "DL.1", KLRPS_DISTLIST, KLRPS_SENDER, 1, &name, 4));
    EXPECT_EQ("SP.3", name);
    // A name that does not fit is refused with a code instead of being cut to "SP." and reported
    // as good.
    EXPECT_EQ(KL_ERR_RPS_BUFF_LEN_TOO_SMALL,
              objectName(tree, "DL.1", KLRPS_DISTLIST, KLRPS_SENDER, 1, &name, 3));
    const struct {
        int objectType, nameType;
        int32_t code;
    } cases[] = {
        {KLRPS_DISTLIST, KLRPS_SENDER, KL_ERR_RPS_DISTLIST_NOT_FOUND},
        {KLRPS_PUBLISHER, KLRPS_SENDER, KL_ERR_RPS_PUBLISHER_NOT_FOUND},
        {KLRPS_SUBSCRIBER, KLRPS_RECEIVER, KL_ERR_RPS_SUBS_NOT_FOUND},
        {KLRPS_POLICY, KLRPS_CONNECTION, KL_ERR_RPS_POLICY_NOT_FOUND},
        {KLRPS_POLICY, KLRPS_SENDER, KL_ERR_RPS_UNKNOWN_NAME_TYPE},
    };
    // No object is called NOBODY, so each kind answers with its own code. The last case pairs a
    // policy with a name type it does not have: the complaint about the type comes before the one
    // about the missing policy.
    for (const auto& c : cases) {
        KLERRCODE st;
        char buf[32];
        int32_t len = 0;
        // The length passed is 31 for a buffer of 32, because it does not count the terminator.
        int ok = klRpsGetObjectName(tree, 0, -1, "NOBODY", c.objectType, c.nameType, 0, 31, &len,
                                    buf, &st);
        EXPECT_EQ(c.code, st.code);
        EXPECT_EQ(klErrOk(&st), ok); /* publisher and subscriber misses are warnings */
    }
    // The handler list belongs to the whole repository, so the object name is empty here. Index 2
    // lies past its end, while index 0 gives the first handler.
    EXPECT_EQ(KL_ERR_RPS_INVALID_INDEX,
              objectName(tree, "", KLRPS_HANDLER_LIST, KLRPS_POLICY_HANDLER, 2, &name));
    EXPECT_EQ(KL_ERR_OK, objectName(tree, "", KLRPS_HANDLER_LIST, KLRPS_POLICY_HANDLER, 0, &name));
    EXPECT_EQ("PH.1", name);
    releaseTree(tree);
}

// The service keeps its id and changes its label, and the same tree is opened again on the changed
// file. The old label must be gone, so a reload replaces the objects and does not add to them.
TEST(RpsTree, ReloadReadsTheChangedFile) {
    std::string path = writeRepo("r.xml", "<ServicePoint xmi.label=\"OLD\" xmi.id=\"s\"/>");
    KLHRPS tree = openTree(path);
    writeRepo("r.xml", "<ServicePoint xmi.label=\"NEW\" xmi.id=\"s\"/>");
    KLERRCODE st;
    ASSERT_TRUE(klRpsOpen(tree, 0, 0, -1, path.c_str(), -1, "klthost.xml", &st));
    EXPECT_EQ(KL_ERR_RPS_SERVICE_NOT_FOUND,
              updateObject(tree, "OLD", KLRPS_SERVICE, fakeCreate(KL_HTYPE_SERVICE)));
    EXPECT_EQ(KL_ERR_OK, updateObject(tree, "NEW", KLRPS_SERVICE, fakeCreate(KL_HTYPE_SERVICE)));
    /* A failed reload empties the tree but leaves it open. */
    writeFile(path, "<not-xml");
    EXPECT_FALSE(klRpsOpen(tree, 0, 0, -1, path.c_str(), -1, "klthost.xml", &st));
    // Starts at 0, so the 1 expected below has to come from the call.
    int32_t isOpen = 0;
    klRpsGetIsOpen(tree, 0, &isOpen, &st);
    EXPECT_EQ(1, isOpen);
    // The code says that the service was not found, which is the answer of an open tree that holds
    // nothing. NEW was there before the failed reload, so the old objects are not brought back.
    EXPECT_EQ(KL_ERR_RPS_SERVICE_NOT_FOUND,
              updateObject(tree, "NEW", KLRPS_SERVICE, fakeCreate(KL_HTYPE_SERVICE)));
    releaseTree(tree);
}

TEST(RpsTree, BackslashIsASeparator) {
    std::string dir = scratch();
    std::string path = writeRepo("sep.xml", "<ServicePoint xmi.label=\"S\" xmi.id=\"s\"/>");
    std::string back = path;
    // The character right after the directory name is the separator. On a POSIX system a backslash
    // is an ordinary character in a file name, so without a conversion this path would name a file
    // that does not exist.
    back[dir.size()] = '\\';
    KLHRPS tree = openTree(back);
    EXPECT_EQ(KL_ERR_OK, updateObject(tree, "S", KLRPS_SERVICE, fakeCreate(KL_HTYPE_SERVICE)));
    releaseTree(tree);
}

// The document is otherwise well formed, so the refusal comes from its document type alone. It is
// fatal, while nodtd.xml above gives a plain error.
TEST(RpsTree, NetworkDocumentTypeIsRefused) {
    std::string path = scratch() + "/net.xml";
    writeFile(
        path,
        "<?xml version=\"1.0\"?>\n<!DOCTYPE Repository SYSTEM \"http://127.0.0.1:1/klt.dtd\">\n"
        "<Repository><ServicePoint xmi.label=\"S\" xmi.id=\"s\"/></Repository>\n");
    KLERRCODE st;
    KLHRPS tree = klRpsCreate(0, 0, 0, -1, "S", -1, path.c_str(), -1, "", &st);
    EXPECT_FALSE(klRpsOpen(tree, 0, 0, -1, path.c_str(), -1, "", &st));
    EXPECT_EQ(KL_ERR_RPS_XML_FATAL_ERROR, st.code); /* the document type cannot be had */
    releaseTree(tree);
}

} // namespace

namespace {

/* Restarts the common services with tracing into dir; returns the trace written so far. */
std::string traceIn(const std::string& dir) {
    // The shell expands the pattern, so the texts of all trace files are joined in the order of
    // their names. Errors are thrown away: with no trace file yet, the result is an empty text.
    // The single quotes keep spaces in the directory name together, but the name must not hold a
    // single quote itself.
    std::string cmd = "cat '" + dir + "'/*.TRC 2>/dev/null";
    std::string text;
    if (FILE* p = popen(cmd.c_str(), "r")) {
        char buf[4096];
        size_t n;
        while ((n = fread(buf, 1, sizeof buf, p)) > 0) text.append(buf, n);
        pclose(p);
    }
    return text;
}

/* A broken file is traced with what went wrong and, for the parser's reports, where. */
TEST(RpsTree, BrokenFilesSayWhereInTheTrace) {
    std::string dir = scratch() + "/trace";
    // The directory is made before the services start, so that the trace has a place to go.
    ASSERT_EQ(0, system(("mkdir -p '" + dir + "'").c_str()));
    /* Another component name starts the services afresh, this time with tracing on. */
    setenv("RPST_TRACE", "ON", 1);
    // These variables begin with the component name handed to InitCommonServices and must be set
    // before that call, which is where tracing gets switched on.
    setenv("RPST_TRACE_PATH", dir.c_str(), 1);
    setenv("RPST_TRACE_LEVEL", "9", 1); /* texts of nested calls too */
    ASSERT_EQ(0, InitCommonServices("RPST", nullptr, nullptr));
    // Stops here if tracing is off, since every search below would fail for that reason and hide
    // the real one.
    ASSERT_TRUE(xhvCB->traceActive);
    const struct {
        const char* file;
        // Texts that must each occur somewhere in the new part of the trace, in any order. Those
        // for parser reports end before the column number, so the line is checked and the column
        // is not.
        std::vector<std::string> lines;
    } cases[] = {
        {"invalid.xml", {" xml error      : line 6, column ", "invalid.xml"}},
        {"notxml.xml", {" xml fatal error: line 5, column ", "notxml.xml"}},
        {"nodtd.xml", {" xml error      : line 3, column ", "nodtd.xml"}},
        {"dupid.xml", {" xml error      : line 6, column ", "dupid.xml"}},
        {"warning.xml", {" xml warning    : line 5, column ", "warning.xml"}},
        {"nolabel.xml",
         {"CRpsTree::recurse label.length == 6, id.length = 0",
          "CRpsTree::recurse ERROR: NOT A PROPER POLICY",
          "CRpsTree::recurse label.length == 0, id.length = 9",
          "CRpsTree::recurse ERROR: NOT A PROPER SERVICE"}},
        {"unresolved.xml",
         {"Unresolved service reference", "unresolved subscriber receive service reference"}},
        {"emptyref.xml", {"unresolved distribution list service reference"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        std::string before = traceIn(dir);
        KLHRPS tree = nullptr;
        // The tree is kept until the trace has been read, so what is searched ends before the
        // release. The code is not looked at here; the tests above check it.
        openCode(c.file, &tree);
        // Cuts off what earlier cases wrote, or their messages could satisfy this one. It relies
        // on the trace only growing at its end: a text shorter than before would make substr
        // throw.
        std::string added = traceIn(dir).substr(before.size());
        EXPECT_NE(std::string::npos, added.find("repository file name: ")) << added;
        for (const std::string& l : c.lines)
            EXPECT_NE(std::string::npos, added.find(l)) << l << "\n" << added;
        releaseTree(tree);
    }
    /* A host file that is not XML. */
    std::string before = traceIn(dir);
    KLERRCODE st;
    char buf[64];
    int32_t len = 0;
    std::string host = fixture("notxml.xml");
    // The host file reader goes through the same trace, so the same measure of before and after is
    // used. The fixture is read in place here, without a copy.
    EXPECT_FALSE(klRpsMapHostName(nullptr, 0, 0, -1, host.c_str(), -1, "CONN", 63, &len, buf, &st));
    EXPECT_EQ(KL_ERR_HST_FILE_PARSE_ERR, st.code);
    std::string added = traceIn(dir).substr(before.size());
    EXPECT_NE(std::string::npos, added.find("Error parsing host file:")) << added;
    // The environment belongs to the whole process, so without this a later start of the services
    // under the same name would trace as well.
    unsetenv("RPST_TRACE");
    unsetenv("RPST_TRACE_PATH");
    unsetenv("RPST_TRACE_LEVEL");
}

} // namespace

namespace {

/* The attributes that the directory loader reads besides those of the tree (a short
   description, the names beside reference ids, a handler's id) are valid in a repository. */
TEST(RpsTree, LoaderAttributesAreValid) {
    std::string path = writeRepo(
        "loader.xml",
        "<ServicePoint xmi.label=\"SP.A\" xmi.id=\"spa\" shortDescription=\"first point\"/>"
        "<PolicyHandler xmi.label=\"PH.A\" xmi.id=\"pha\"/>"
        "<Policy xmi.label=\"P.A\" xmi.id=\"pa\" shortDescription=\"a policy\">"
        "<InvocationDefinition><InvocationDefinition_HandlerRef title=\"PH.A\" href=\"pha\"/>"
        "</InvocationDefinition></Policy>"
        "<DistributionList xmi.label=\"DL.A\" xmi.id=\"dla\"><ServicePointRef title=\"SP.A\" "
        "href=\"spa\"/></DistributionList>"
        "<Publisher xmi.label=\"PUB.A\" xmi.id=\"puba\"><Publisher_SenderRef title=\"SP.A\" "
        "href=\"|spa\"/></Publisher>"
        "<Subscriber xmi.label=\"SUB.A\" xmi.id=\"suba\"><Subscriber_SenderRef title=\"SP.A\" "
        "href=\"spa\"/>"
        "<Subscriber_ReceiverRef title=\"SP.A\" href=\"spa\"/></Subscriber>");
    KLERRCODE st;
    KLHRPS tree = klRpsCreate(0, 0, 0, -1, "S", -1, path.c_str(), -1, "klthost.xml", &st);
    ASSERT_NE(nullptr, tree);
    EXPECT_TRUE(klRpsOpen(tree, 0, 0, -1, path.c_str(), -1, "klthost.xml", &st));
    // A document with a warning also loads, so the return value is not enough: the code must be a
    // plain OK to show that no attribute was complained about.
    EXPECT_EQ(KL_ERR_OK, st.code);
    std::string name;
    EXPECT_EQ(KL_ERR_OK, objectName(tree, "SUB.A", KLRPS_SUBSCRIBER, KLRPS_RECEIVER, 0, &name));
    // The title beside the reference and the label of the service are both SP.A, so this shows
    // that the reference resolves, not which of the two the name was taken from.
    EXPECT_EQ("SP.A", name);
    int32_t count = 0;
    EXPECT_EQ(KL_ERR_OK, countOf(tree, "P.A", KLRPS_POLICY, KLRPS_INVOCATION, &count));
    EXPECT_EQ(1, count);
    releaseTree(tree);
}

} // namespace
