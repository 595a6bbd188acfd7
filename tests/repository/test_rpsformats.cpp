/* The examples of docs/reference/formats.md load as the page says. Its fragments of a repository
   make one repository, which opens cleanly and holds every object they define, found by name
   and kind, its references resolved to the service point named in their title; its whole
   documents load as they stand: the repository file, and the host file with each of its
   connection names mapped. */
#include <regex>
#include <set>
#include <sstream>
#include <vector>

#include "../common/page_blocks.h"
#include "rps_test.h"

namespace {

/* The page's xml blocks, in order. */
std::vector<std::string> xmlBlocks() {
    // An empty list would let the loops over the blocks pass without checking anything, so finding
    // no block is itself a failure.
    std::vector<std::string> blocks = kltest::pageBlocks(KLT_FORMATS_PAGE, "xml");
    EXPECT_FALSE(blocks.empty()) << KLT_FORMATS_PAGE;
    return blocks;
}

// Searching backwards from position 0 can match only at the very start, which makes this a prefix
// test. A block with anything before its XML declaration counts as a fragment.
bool wholeDocument(const std::string& block) { return block.rfind("<?xml", 0) == 0; }

/* Opens a repository file and hands back the tree; the open's code is the test's. */
KLHRPS openClean(const std::string& path) {
    KLERRCODE st;
    std::string host = scratch() + "/klthost.xml";
    // klRpsCreate may hand out a cached tree that is already loaded, so the state is asked for
    // below and klRpsOpen is called only when needed. The caller releases the tree and must check
    // for null.
    KLHRPS tree = klRpsCreate(0, 0, 0, -1, "SESSION", -1, path.c_str(), -1, host.c_str(), &st);
    EXPECT_NE(nullptr, tree) << std::hex << st.code;
    if (tree == nullptr) return nullptr;
    EXPECT_EQ(KL_ERR_OK, st.code) << std::hex << st.code;
    int32_t isOpen = 0;
    EXPECT_TRUE(klRpsGetIsOpen(tree, 0, &isOpen, &st));
    if (!isOpen) {
        EXPECT_TRUE(klRpsOpen(tree, 0, 0, -1, path.c_str(), -1, host.c_str(), &st));
        EXPECT_EQ(KL_ERR_OK, st.code) << std::hex << st.code;
    }
    return tree;
}

struct Object {
    std::string kind, label, id, body;
};

/* The objects of a text: kind, name, id and what stands between its tags. */
std::vector<Object> objectsOf(const std::string& text) {
    // The pattern needs xmi.label directly before xmi.id, though other attributes may stand in
    // front. The body is the shortest text up to the closing tag of the same kind, found through
    // the back reference, and [\s\S] is used because a dot does not match line ends in this
    // grammar.
    std::vector<Object> out;
    std::regex object(
        R"re(<(Policy|ServicePoint|DistributionList|Publisher|Subscriber|PolicyHandler)\s[^>]*?)re"
        R"re(xmi\.label="([^"]*)"\s+xmi\.id="([^"]*)"[^>]*>([\s\S]*?)</\1>)re");
    for (std::sregex_iterator m(text.begin(), text.end(), object), end; m != end; ++m)
        out.push_back({(*m)[1], (*m)[2], (*m)[3], (*m)[4]});
    return out;
}

TEST(FormatsPage, RepositoryExamplesLoadAsOneRepository) {
    // The fragments are joined before anything is loaded, so that a reference in one block can
    // resolve to a service point defined in another.
    std::string body;
    for (const std::string& b : xmlBlocks())
        if (!wholeDocument(b)) body += b;
    std::vector<Object> objects = objectsOf(body);
    std::set<std::string> kinds;
    // Filled completely before the references are checked, so an object may refer to a service
    // point that comes later on the page.
    std::map<std::string, std::string> serviceById;
    for (const Object& o : objects) {
        kinds.insert(o.kind);
        if (o.kind == "ServicePoint") serviceById[o.id] = o.label;
    }
    /* The page shows every kind the document type allows. */
    EXPECT_EQ((std::set<std::string>{"Policy", "ServicePoint", "DistributionList", "Publisher",
                                     "Subscriber", "PolicyHandler"}),
              kinds);
    // A folder is not among the kinds objectsOf collects, so its presence is checked in the text.
    EXPECT_NE(std::string::npos, body.find("<Folder"));

    KLHRPS tree = openClean(writeRepo("formats.xml", body));
    ASSERT_NE(nullptr, tree);
    struct Applied {
        const char* kind;
        int objectType, handleType;
    };
    // Only these kinds are applied to a handle of their own. Lists, publishers and subscribers are
    // checked further down by the names they return.
    const Applied applied[] = {{"Policy", KLRPS_POLICY, KL_HTYPE_POLICY},
                               {"ServicePoint", KLRPS_SERVICE, KL_HTYPE_SERVICE},
                               {"PolicyHandler", KLRPS_POLICY_HANDLER, KL_HTYPE_LIBRARY}};
    /* A reference's title names the service point its href gives. */
    std::regex ref(R"re(<(\w+Ref) title="([^"]*)" href="\|?([^"]*)")re");
    for (const Object& o : objects) {
        for (const Applied& a : applied) {
            if (o.kind != a.kind) continue;
            // A fresh double of the matching type for each object, deleted after use, so no
            // setting carries over from one object to the next.
            int32_t h = fakeCreate(a.handleType);
            EXPECT_EQ(KL_ERR_OK, updateObject(tree, o.label, a.objectType, h)) << o.label;
            fakeDelete(h);
        }
        // Titles are gathered in document order, and the checks below rely on it. The pattern
        // drops a leading '|' from the href, so "|id" and "id" look up the same entry; a reference
        // without an href does not match and adds no title.
        std::vector<std::string> titles;
        for (std::sregex_iterator m(o.body.begin(), o.body.end(), ref), end; m != end; ++m) {
            titles.push_back((*m)[2]);
            // An id the page does not define yields an empty name from the map, which then differs
            // from any title that is not empty.
            EXPECT_EQ(serviceById[(*m)[3]], (*m)[2]) << o.label << ": " << (*m)[0];
        }
        std::string name;
        if (o.kind == "DistributionList") {
            // No list can have -1 entries, so a call that reports success without writing the
            // count is noticed.
            int32_t count = -1;
            EXPECT_EQ(KL_ERR_OK, countOf(tree, o.label, KLRPS_DISTLIST, KLRPS_SENDER, &count));
            // Fatal, because count bounds the loop that indexes titles.
            ASSERT_EQ((int32_t)titles.size(), count) << o.label;
            for (int i = 0; i < count; i++) {
                EXPECT_EQ(KL_ERR_OK,
                          objectName(tree, o.label, KLRPS_DISTLIST, KLRPS_SENDER, i, &name));
                EXPECT_EQ(titles[(size_t)i], name) << o.label;
            }
        } else if (o.kind == "Publisher" || o.kind == "Subscriber") {
            int type = o.kind == "Publisher" ? KLRPS_PUBLISHER : KLRPS_SUBSCRIBER;
            EXPECT_EQ(KL_ERR_OK, objectName(tree, o.label, type, KLRPS_SENDER, 0, &name));
            // at() throws when the object has no reference, which fails the test instead of
            // reading past the vector. For a subscriber the first title is the sender and the
            // second the receiver.
            EXPECT_EQ(titles.at(0), name) << o.label;
            if (type == KLRPS_SUBSCRIBER) {
                EXPECT_EQ(KL_ERR_OK, objectName(tree, o.label, type, KLRPS_RECEIVER, 0, &name));
                EXPECT_EQ(titles.at(1), name) << o.label;
            }
        } else if (o.kind == "Policy" && o.body.find("InvocationDefinition") != std::string::npos) {
            /* Each invocation names a handler the page defines, with its parameters. */
            std::regex inv(R"re(HandlerRef title="([^"]*)"/>\s*)re"
                           R"re(<InvocationDefinition_parameters value="([^"]*)")re");
            // Counts the invocations in text order, and the library must return them under the
            // same indexes.
            int index = 0;
            for (std::sregex_iterator m(o.body.begin(), o.body.end(), inv), end; m != end; ++m) {
                KLLIBINV got;
                memset(&got, 0, sizeof got);
                got.handlerNameLen = got.parmsLen = -1;
                KLERRCODE st;
                ASSERT_TRUE(klRpsGetLibraryInv(tree, 0, -1, o.label.c_str(), index++, &got, &st));
                EXPECT_EQ((*m)[1], got.handlerName);
                EXPECT_EQ((*m)[2], got.parms);
            }
            // The body mentions an invocation, so at least one must have matched the pattern;
            // otherwise the loop would have compared nothing.
            EXPECT_GT(index, 0) << o.label;
        }
    }
    releaseTree(tree);
}

TEST(FormatsPage, WholeDocumentsLoad) {
    int repositories = 0, hostFiles = 0;
    for (const std::string& b : xmlBlocks()) {
        if (!wholeDocument(b)) continue;
        // The document type decides the branch: a whole document without it is taken for a host
        // file.
        if (b.find("<!DOCTYPE Repository") != std::string::npos) {
            repositories++;
            std::string path = scratch() + "/whole.xml";
            writeFile(path, b);
            KLHRPS tree = openClean(path);
            ASSERT_NE(nullptr, tree);
            for (const Object& o : objectsOf(b)) {
                // The objects below are applied as services, so another kind in this example has
                // to stop the test here.
                ASSERT_EQ("ServicePoint", o.kind);
                int32_t h = fakeCreate(KL_HTYPE_SERVICE);
                EXPECT_EQ(KL_ERR_OK, updateObject(tree, o.label, KLRPS_SERVICE, h)) << o.label;
                fakeDelete(h);
            }
            releaseTree(tree);
        } else {
            hostFiles++;
            std::string path = scratch() + "/hosts.xml";
            writeFile(path, b);
            std::regex element(R"re(<queueManagerNames([^>]*)/>)re");
            std::regex attr(R"re((\w+)="([^"]*)")re");
            std::smatch m;
            // Only the first element with this name is used, as in the lookup itself. Its
            // attribute text is then split into pairs, the connection name on the left and the
            // expected result on the right.
            ASSERT_TRUE(std::regex_search(b, m, element)) << b;
            std::string attrs = m[1];
            int mapped = 0;
            for (std::sregex_iterator a(attrs.begin(), attrs.end(), attr), end; a != end; ++a) {
                // The call is told 63 bytes. A value must fit into that length together with its
                // terminator, so names of up to 62 bytes can be returned.
                char qm[64] = "";
                int32_t len = -1;
                KLERRCODE st;
                std::string conn = (*a)[1];
                EXPECT_TRUE(klRpsMapHostName(nullptr, 0, 0, -1, path.c_str(), -1, conn.c_str(),
                                             (int32_t)sizeof qm - 1, &len, qm, &st))
                    << conn << " " << std::hex << st.code;
                EXPECT_EQ((*a)[2], qm) << conn;
                mapped++;
            }
            // At least two names must have been mapped, so the example shows more than a single
            // pair.
            EXPECT_GT(mapped, 1);
        }
    }
    EXPECT_EQ(1, repositories);
    EXPECT_EQ(1, hostFiles);
}

} // namespace
