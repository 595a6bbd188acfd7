// Writes the reference pages that come from the library's own tables:
//   settings.md  every policy and service-point setting of the repository file: its XML
//                element, the property it sets, its type and words, range and default
//                (rpsvocab.def, rpswords.def, klpolprops.def, klsrvprops.def)
//   codes.md     every reason the library gives, by completion and reason, with what it means
//                and what to do (kltreasons.def) and the internal codes behind it
//                (klerrcodes.def); the queue manager's and its broker's reasons (hvqi.h, with
//                klsrvqm.def for those the library turns into its own); every internal code
// usage: kltdocgen <output directory>
//        kltdocgen --check   lists the reasons of klerrcodes.def and hvqi.h without a row in
//                            kltreasons.def, and the rows that name no such reason; 1 if any
#include <cstdio>
#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "klsrv.h"
#include "kltgencodes.h"

namespace {

struct Word {
    const char* word;
    int value;
};
// By hand: clang-format takes a macro's brace initialiser for a block (versions differ).
// clang-format off
#define RPS_WORD(word, value) {#word, value}
// clang-format on
#define RPS_WORDS(name, ...) const std::vector<Word> name##Words = {__VA_ARGS__};
#include "rpswords.def"
#undef RPS_WORDS
#undef RPS_WORD

struct Setting {
    const char* element;
    const char* kind;
    int id;
    const std::vector<Word>* words;
};
const Setting kPolicySettings[] = {
#define RPS_POL(field, element, kind, id, words) {#element, #kind, id, &words##Words},
#include "rpsvocab.def"
#undef RPS_POL
};
const Setting kServiceSettings[] = {
#define RPS_SRV(field, element, kind, id, words) {#element, #kind, id, &words##Words},
#include "rpsvocab.def"
#undef RPS_SRV
};

// A property of the object: its name, and for integers its default and accepted range.
struct Property {
    std::string name;
    bool integer = false, anyValue = false;
    long dflt = 0, low = 0, high = 0;
};

std::map<int, Property> policyProperties() {
    std::map<int, Property> m;
#define KLPOL_INT(id, field, dflt, low, high, stem) m[id] = {#id, true, false, dflt, low, high};
#define KLPOL_INT_ANY(id, field, dflt, ptrError) m[id] = {#id, true, true, dflt, 0, 0};
#include "klpolprops.def"
#undef KLPOL_INT
#undef KLPOL_INT_ANY
    m[KLPOL_STR_APPL_GROUP] = {"KLPOL_STR_APPL_GROUP"};
    m[KLPOL_STR_SUBS_POINT] = {"KLPOL_STR_SUBS_POINT"};
    return m;
}

std::map<int, Property> serviceProperties() {
    std::map<int, Property> m;
#define SRV_INT(id, field, dflt, low, high, setError, ptrError, readOnly, whileOpen) \
    m[id] = {#id, true, (low) > (high), dflt, low, high};
#define SRV_STR(id, field, nullValue, length, buffPtr, lenPtr, buffLen) m[id] = {#id};
#include "klsrvprops.def"
#undef SRV_INT
#undef SRV_STR
    return m;
}

std::string wordOf(const std::vector<Word>& words, long value) {
    for (const Word& w : words)
        if (w.value == value) return w.word;
    return "";
}

std::string typeText(const Setting& s) {
    std::string kind = s.kind, list;
    for (const Word& w : *s.words)
        list += (list.empty() ? "" : ", ") + std::string("`") + w.word + "` (" +
                std::to_string(w.value) + ")";
    if (kind == "WORD" || (kind == "CONN" && !list.empty())) return "one of " + list;
    if (kind == "WNUM") return list + " or a number";
    if (kind == "NUM") return "number";
    if (kind == "NUM0") return "number (empty: 0)";
    return "text";
}

void settingsTable(std::ostream& o, const Setting* rows, size_t n,
                   const std::map<int, Property>& props) {
    o << "| XML element | property | type and words | range | default |\n"
      << "|---|---|---|---|---|\n";
    for (size_t i = 0; i < n; i++) {
        const Setting& s = rows[i];
        auto p = props.find(s.id);
        std::string prop = "connection definition", range = "—", dflt = "—";
        if (std::string(s.kind) != "CONN" && p != props.end()) {
            prop = "`" + p->second.name + "` (" + std::to_string(s.id) + ")";
            if (p->second.integer) {
                range = p->second.anyValue ? "any"
                                           : std::to_string(p->second.low) + " .. " +
                                                 std::to_string(p->second.high);
                /* the policy takes an expiry of 0, which every send refuses */
                if (s.id == KLPOL_INT_EXPIRY && !p->second.anyValue)
                    range = "-1, 1 .. " + std::to_string(p->second.high) + " (see below)";
                dflt = std::to_string(p->second.dflt);
                std::string w = wordOf(*s.words, p->second.dflt);
                if (!w.empty()) dflt += " (`" + w + "`)";
            } else {
                range = "at most " + std::to_string(KL_SLOT_MAX) + " bytes";
            }
        }
        o << "| `" << s.element << "` | " << prop << " | " << typeText(s) << " | " << range << " | "
          << dflt << " |\n";
    }
}

void writeSettings(std::ostream& o) {
    o << "<!-- Generated by docs/gen/kltdocgen.cpp from lib/orx/repository/rpsvocab.def and "
         "rpswords.def,\n     lib/orx/policy/klpolprops.def and "
         "lib/orx/service/klsrvprops.def; do not edit. -->\n"
      << "# Repository settings\n\n"
      << "A setting is an empty element named `<group>_<setting>` with a `value` attribute; it "
         "stands in\nits object or inside the group element of that name (`SendAttributes`, "
         "...). Words are\nmatched exactly; a setting left out keeps the property's default. "
         "The range is what the\nproperty accepts when set through the interface.\n\n"
      << "## Policy (`Policy`)\n\n";
    settingsTable(o, kPolicySettings, sizeof kPolicySettings / sizeof kPolicySettings[0],
                  policyProperties());
    o << "\n`ReceiveAttributes_handlePoisonMessage`: a message received again after a back-out, "
         "its\nbackout count above the backout threshold of its queue (a queue that gives none, "
         "as every\nqueue `hvqmdef` defines without `-t`, counts any back-out), is delivered with "
         "its data in\nevery case. With `Yes` a message outside a group is also put to the "
         "queue's backout queue\nin the same unit of work (warning 65), or the warning 64 says "
         "that it could not be (the\nqueue names no backout queue, names itself, or the put "
         "failed); with `No` it comes without\ncopy or warning. A group of one message (group "
         "status 7: a file of one message, and every\nmessage that a sender simulating groups "
         "sends outside a group) counts as a message outside a\ngroup. A message of a group of "
         "two or more (a chunk of a file of several messages) is never\ncopied and comes with "
         "the warning 117 under both. A file receive writes each chunk so\ndelivered: the file "
         "is whole and the call returns the warning. `hvqmdef -t THRESHOLD -q\nBACKOUT-QUEUE "
         "QUEUE...` gives queues a threshold and a backout queue; a threshold above the\n"
         "back-outs a program makes leaves its messages without any of these warnings.\n";
    o << "\n`SendAttributes_expiry`: a send accepts -1 (`Unlimited`) and 1 .. 999999999 "
         "tenths of a second;\nthe policy takes 0 too, but every send under it then fails "
         "with completion 2, reason 49 and\nqueue manager reason 2013. A reply (a send that "
         "names the received request) takes the\nrequest's expiry, priority and persistence "
         "instead of the policy's: a request sent with an\nexpiry gives its reply what was "
         "left of it (`functions.md`, `klSndSend`).\n";
    o << "\n`SendAttributes_reportTypeException`, `SendAttributes_reportTypeExpiry`,\n"
         "`SendAttributes_reportTypeCOA` and `SendAttributes_reportTypeCOD` ask the queue "
         "manager for report\nmessages on the reply-to queue (`SendAttributes_reportData`: "
         "with how much of the message). The\nlocal queue manager makes no reports and refuses "
         "a send that asks for one: completion 2,\nreason 49, queue manager reason 2046, "
         "nothing put. `SendAttributes_exceptionAction` `Discard`\nasks a queue manager to "
         "discard a message it cannot deliver instead of putting it to the\ndead-letter queue; "
         "it goes with the message only together with a report type (alone it sets\nno option "
         "at all), so with the local queue manager, which delivers every message it takes, it\n"
         "changes nothing.\n";
    o << "\n## Service point (`ServicePoint`)\n\n";
    settingsTable(o, kServiceSettings, sizeof kServiceSettings / sizeof kServiceSettings[0],
                  serviceProperties());
    o << "\nA text longer than its range (in bytes of UTF-8) fails the creation of the object "
         "it belongs\nto with the property's own reason: 229 for "
         "`ServicePoint_customParameters`, 209 for\n`SendAttributes_applicationGroup`. `kltldup` "
         "refuses a file that holds one, and one whose\n`ServicePoint_queueName`, "
         "`ServicePoint_queueMgrName` or `ServicePoint_modelQueueName` is\nlonger than 256 "
         "bytes, which a directory entry does not hold: a directory it loaded holds\nevery "
         "text whole.\n";
    o << "\n`ServicePoint_simulatedGroupSupport`: `Yes` makes the library carry message groups "
         "itself. A\nsender then puts every message with a descriptor extension in front of its "
         "data (format\n`HVHMDE`): a message sent outside a group goes as a group of one and "
         "arrives with group\nstatus 7. A receiver uses the extension on a queue manager of "
         "platform 1, which keeps no\ngroups; a queue manager of any other platform (the "
         "stand-in's default, 3) takes the\nextension into the message's descriptor at the put, "
         "so that every receiver gets the data as\nsent, in its group. Every message goes with "
         "its group's id as its correlation id, in\nplace of one the program set: a receiver "
         "finds a member's group id there on any queue\nmanager, and on one of another "
         "platform than 1 in the message's group id\n(`KLMSG_STR_GROUP_ID`) too, which reads "
         "all zeros on platform 1. Group ids are unique on "
         "the machine without a file that processes share:\nbehind the first four characters "
         "of the queue manager's name that the service point names\n(`ServicePoint_queueMgrName`"
         "; padded with blanks, and `VKEL` when it names none), an id\nholds the sending "
         "process's id and a number that process counts up from a random start.\nA list whose "
         "members differ in "
         "this setting is sent to member by member, each as its own\nservice point asks. A "
         "receive that waits for whole groups looks for them every 50 ms within\nits wait; one "
         "that does not takes, when no group's first message is there, what is left of\na group "
         "whose first message is gone, from its lowest number on. It leaves alone a group\n"
         "another receiver of its process is in the middle of, but cannot tell such a group of\n"
         "another process's receiver: receivers in several processes that share a queue of\n"
         "simulated groups should wait for whole groups. Then, when one of them ends in the middle "
         "of a\ngroup it receives outside syncpoint (killed, say), none of them takes the rest of "
         "that group:\nonly a receive that does not wait for whole groups does. To collect such "
         "rests, stop the\nqueue's receivers and run one whose policy has "
         "`ReceiveAttributes_waitForWholeGroup` No, with\na finite wait, until a receive fails "
         "with reason 35: it takes what is on the queue in\norder, such rests with it. (Under "
         "syncpoint the receiver's end backs its members out: the\ngroup is whole again.) A "
         "member that expires before it is\n"
         "received holds up its group: a receiver in the middle of it waits for that member, and\n"
         "a receive that waits for whole groups never takes it; a receive that does not takes\n"
         "the members before it and, once its receiver is closed, the rest (`functions.md`,\n"
         "`klRcvReceive`).\n";
}

struct Why {
    int completion, reason;
    const char* meaning;
    const char* todo;
};
const Why kWhy[] = {
#define REASON(cc, reason, meaning, todo) {cc, reason, meaning, todo},
#define QM_REASON(name, meaning, todo)
#include "kltreasons.def"
#undef REASON
#undef QM_REASON
};

struct QmWhy {
    const char* name;
    int reason;
    const char* meaning;
    const char* todo;
};
const QmWhy kQmWhy[] = {
#define REASON(cc, reason, meaning, todo)
#define QM_REASON(name, meaning, todo) {#name, name, meaning, todo},
#include "kltreasons.def"
#undef REASON
#undef QM_REASON
};

// The queue manager's reasons that the services turn into internal codes of their own.
struct QmCode {
    int completion, reason;
    int32_t code;
    int uses;
};
const QmCode kQmCodes[] = {
#define KLQM_REASON(cc, reason, code, uses) {cc, reason, code, uses},
#include "klsrvqm.def"
#undef KLQM_REASON
};

const GenCode* codeOf(int32_t value) {
    for (const GenCode& c : kGenCodes)
        if ((int32_t)c.value == value) return &c;
    return nullptr;
}

// A cell of a table: the text as it stands, bars escaped.
std::string cell(const std::string& text) {
    std::string out;
    for (char ch : text) out += ch == '|' ? std::string("\\|") : std::string(1, ch);
    return out;
}

// The internal codes behind a completion and reason, as a cell.
std::string namesOf(int completion, int reason) {
    std::string out;
    int count = 0;
    for (const GenCode& c : kGenCodes)
        if (genSeen(c) == std::make_pair(completion, reason)) {
            count++;
            if (completion == 2 && reason == 1) continue;
            out += (out.empty() ? "" : " ") + std::string("`") + c.name + "`";
        }
    if (completion == 2 && reason == 1)
        out = std::to_string(count) +
              " codes: those of level 05 and of the common services "
              "(\"Every internal code\" below)";
    return out;
}

void reasonTable(std::ostream& o, int completion) {
    o << "| reason | meaning | what to do | internal codes |\n|---|---|---|---|\n";
    std::map<int, const Why*> rows;
    for (const Why& w : kWhy)
        if (w.completion == completion) rows[w.reason] = &w;
    for (const auto& r : rows)
        o << "| " << r.first << " | " << cell(r.second->meaning) << " | " << cell(r.second->todo)
          << " | " << namesOf(completion, r.first) << " |\n";
}

std::string usesText(int uses) {
    std::string out;
    if (uses & KLQM_OPEN) out += "open";
    if (uses & KLQM_PUT) out += std::string(out.empty() ? "" : ", ") + "send";
    if (uses & KLQM_GET) out += std::string(out.empty() ? "" : ", ") + "receive";
    return out;
}

// What the library makes of a queue manager's reason.
std::string libraryGives(int reason) {
    std::string out;
    for (const QmCode& q : kQmCodes) {
        if (q.reason != reason) continue;
        const GenCode* c = codeOf(q.code);
        if (c == nullptr) continue;
        std::pair<int, int> r = genSeen(*c);
        out += (out.empty() ? "" : "; ") + std::to_string(r.first) + "/" +
               std::to_string(r.second) + " (" + usesText(q.uses) + ")";
    }
    return out.empty() ? "2/49 (1/50)" : out;
}

void qmTable(std::ostream& o, bool broker) {
    std::map<int, const QmWhy*> rows;
    for (const QmWhy& w : kQmWhy)
        if ((std::string(w.name).rfind("HVRCPS_", 0) == 0) == broker) rows[w.reason] = &w;
    o << (broker ? "| reason | name | meaning | what to do |\n|---|---|---|---|\n"
                 : "| reason | name | meaning | what to do | the library gives |\n"
                   "|---|---|---|---|---|\n");
    for (const auto& r : rows) {
        o << "| " << r.first << " | `" << r.second->name << "` | " << cell(r.second->meaning)
          << " | " << cell(r.second->todo) << " |";
        if (!broker) o << " " << libraryGives(r.first) << " |";
        o << "\n";
    }
}

void writeCodes(std::ostream& o) {
    o << "<!-- Generated by docs/gen/kltdocgen.cpp from docs/gen/kltreasons.def,\n"
         "     lib/orx/common/klerrcodes.def, lib/orx/service/klsrvqm.def and "
         "hvqm/include/hvqi.h;\n     do not edit. -->\n"
      << "# Completion and reason codes\n\n"
      << "Every call hands its caller a completion code and a reason. Find the numbers you see "
         "below:\n\n"
         "- completion 0, reason 0: the call did what it was asked;\n"
         "- completion 1: a warning: the call did its work, but not all of it or not quite as "
         "asked\n  (\"Warnings\");\n"
         "- completion 2: the call failed (\"Failures\").\n\n"
         "A call that the queue manager refused gives completion 2 and reason 49 (a warning: "
         "completion 1,\nreason 50), and the queue manager's own reason is the secondary "
         "reason of the last error of\nthe object the call ran on: `klSesGetLastError` for the "
         "session's calls and the one-call\nfunctions, `klSndGetLastError`, "
         "`klRcvGetLastError` and the like for the others\n(`getLastErrorStatus()."
         "getReasonCode2()` in C++, `reasonCode2_` of the `KlStatus` in Java). The\nsamples "
         "print it as \"queue manager reason\"; \"Queue manager reasons\" lists them, and the "
         "tool\n`hvqmdef` prints them too. A few other reasons carry a secondary reason of "
         "their own, which\ntheir row names.\n\n"
         "Several internal codes of the library give one reason; the last column names them "
         "as a trace\ndoes in its exit lines (\"rc = KL_ERR_...\"), and \"Every internal "
         "code\" lists them all by name.\n\n"
      << "## Warnings (completion 1)\n\n";
    reasonTable(o, 1);
    o << "\n## Failures (completion 2)\n\n";
    reasonTable(o, 2);
    o << "\n## Queue manager reasons\n\n"
         "The reasons of the queue manager's call interface (`hvqi.h`) that the local queue "
         "manager and\nthe binding's loader give. The last column is what the library makes "
         "of one: completion and\nreason of its own for those it tells apart (for the calls "
         "named), else completion 2, reason 49\n(completion 1, reason 50 for a warning) with "
         "the queue manager's reason as the secondary reason.\n\n";
    qmTable(o, false);
    o << "\n## Broker reasons\n\n"
         "The local queue manager's publish/subscribe broker answers a command that asks for "
         "a reply with\none of these reasons in its reply (\"HVPSReason\" of an RFH, `Reason` "
         "of the `psc` folder of an\nRFH2): 3013 as a warning (the command was done), the "
         "others as errors (it changed nothing).\nIt puts a failed command that names no "
         "reply-to queue on the dead-letter queue with the reason\nas its feedback.\n\n";
    qmTable(o, true);
    o << "\n## Every internal code\n\n"
         "The library's internal code is `0x01LLRRRR` (level `LL`: 01 ok, 03 warning, 04 "
         "failed, 05\ninternal failure); a trace names it in its exit lines. Internal "
         "failures and the common\nservices' own codes all reach the caller as completion 2, "
         "reason 1.\n\n"
      << "| name | internal code | completion | reason |\n|---|---|---|---|\n";
    for (const GenCode& c : kGenCodes) {
        char hex[16];
        std::snprintf(hex, sizeof hex, "0x%08X", c.value);
        std::pair<int, int> r = genSeen(c);
        o << "| `" << c.name << "` | " << hex << " | " << r.first << " | " << r.second << " |\n";
    }
}

// The HVRC_ and HVRCPS_ reasons that hvqi.h defines (none of the 0 ones).
std::map<std::string, int> hvqiReasons() {
    std::map<std::string, int> out;
    std::ifstream f(KLT_HVQI_H);
    std::string line;
    std::regex def(R"(^#define\s+(HVRC(PS)?_[A-Z0-9_]+)\s+([0-9]+))");
    std::smatch m;
    while (std::getline(f, line))
        if (std::regex_search(line, m, def) && std::stoi(m[3]) != 0) out[m[1]] = std::stoi(m[3]);
    return out;
}

// Every reason of the tables has its row, every row its reason.
int check() {
    int problems = 0;
    auto complain = [&problems](const std::string& text) {
        std::printf("%s\n", text.c_str());
        problems++;
    };
    std::set<std::pair<int, int>> given, rows;
    for (const GenCode& c : kGenCodes) given.insert(genSeen(c));
    for (const Why& w : kWhy)
        if (!rows.insert({w.completion, w.reason}).second)
            complain("kltreasons.def: two rows for completion " + std::to_string(w.completion) +
                     ", reason " + std::to_string(w.reason));
    for (const auto& g : given)
        if (!rows.count(g))
            complain("kltreasons.def: no row for completion " + std::to_string(g.first) +
                     ", reason " + std::to_string(g.second) + " (" + namesOf(g.first, g.second) +
                     ")");
    for (const auto& r : rows)
        if (!given.count(r))
            complain("kltreasons.def: completion " + std::to_string(r.first) + ", reason " +
                     std::to_string(r.second) + " is given by no code of klerrcodes.def");
    std::map<std::string, int> hv = hvqiReasons();
    if (hv.empty()) complain(std::string("no HVRC_ reasons read from ") + KLT_HVQI_H);
    std::set<std::string> named;
    for (const QmWhy& w : kQmWhy) {
        if (!named.insert(w.name).second)
            complain(std::string("kltreasons.def: two rows for ") + w.name);
        if (!hv.count(w.name))
            complain(std::string("kltreasons.def: ") + w.name + " is no reason of hvqi.h");
    }
    for (const auto& h : hv)
        if (!named.count(h.first))
            complain("kltreasons.def: no row for " + h.first + " (" + std::to_string(h.second) +
                     ") of hvqi.h");
    if (problems == 0) std::printf("every reason has its meaning\n");
    return problems == 0 ? 0 : 1;
}

bool write(const std::string& path, void (*page)(std::ostream&)) {
    std::ostringstream text;
    page(text);
    std::ofstream f(path, std::ios::binary);
    f << text.str();
    return static_cast<bool>(f);
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: kltdocgen <output directory> | --check\n");
        return 2;
    }
    if (std::string(argv[1]) == "--check") return check();
    std::string dir = argv[1];
    bool ok = write(dir + "/settings.md", writeSettings) && write(dir + "/codes.md", writeCodes);
    if (!ok) std::fprintf(stderr, "kltdocgen: cannot write into %s\n", argv[1]);
    return ok ? 0 : 1;
}
