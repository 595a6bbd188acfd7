// Writes functions.md, the reference of the library's functions and classes:
//   every function libklt.so exports (lib/orx/api/kltexports.def), in the order and the
//   sections of the headers that declare it (include/klt.h, include/klphl.h), with the
//   header comment of its group, its arguments by their roles in the export table, and the
//   codes it can give: the "Codes:" lines of the comments of its group and its section, with
//   the completion and reason of each from the code table (lib/orx/common/klerrcodes.def);
//   then the public members of the C++ classes (include/kltclass.h) and of the Java classes
//   (lib/orx/kltbind/java/com/ostrel/hv/klt).
// usage: kltfuncgen <source tree> <output file>    writes the page
//        kltfuncgen --check <source tree>           names every export the page cannot
//                                                   describe fully; 1 when there is one
#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "kltgencodes.h"

namespace {

// ---- the tables ---------------------------------------------------------------------------

struct Export {
    std::string name, kind, family;
    std::vector<std::string> roles; // of the arguments, the result's left out
};

std::vector<std::string> words(const std::string& text) {
    std::vector<std::string> out;
    std::regex word(R"([A-Za-z_][A-Za-z0-9_]*)");
    for (std::sregex_iterator i(text.begin(), text.end(), word), end; i != end; ++i)
        out.push_back(i->str());
    return out;
}

Export exportRow(const char* name, const char* kind, const char* family, const char* signature) {
    std::vector<std::string> roles = words(signature);
    roles.erase(roles.begin()); // the result
    roles.erase(std::remove(roles.begin(), roles.end(), "VD"), roles.end());
    return {name, kind, family, roles};
}

#define KLT_TEXT(x) KLT_TEXT_(x)
#define KLT_TEXT_(x) #x
#define KLT_EXPORT(name, kind, family, signature) \
    exportRow(#name, #kind, #family, KLT_TEXT(signature)),
const std::vector<Export> kExports = {
#include "kltexports.def"
};
#undef KLT_EXPORT

struct Code {
    uint32_t value;
    int completion, reason;
};

// Completion and reason of every code, by its name.
std::map<std::string, Code> codeTable() {
    std::map<std::string, Code> codes;
    for (const GenCode& c : kGenCodes) {
        std::pair<int, int> seen = genSeen(c);
        codes[c.name] = Code{c.value, seen.first, seen.second};
    }
    return codes;
}

// What an argument of each role is; "%" stands for the kind of object the function works on.
const std::map<std::string, std::string> kRoles = {
    {"H", "the %'s handle"},
    {"PH", "address of the object's handle"},
    {"HP", "a policy handle (0: the session's default policy)"},
    {"HS", "a service handle (0: none)"},
    {"HM", "a message handle (0: the default message, or none)"},
    {"L", "an integer value"},
    {"N", "the length in bytes of the text or bytes after it"},
    {"BL", "the size in bytes of the buffer after it"},
    {"PL", "an integer the call writes"},
    {"S", "a text the call reads"},
    {"SO", "a buffer the call writes text into"},
    {"B", "bytes the call reads"},
    {"BO", "a buffer the call writes bytes into"},
    {"PB", "a byte pointer the call sets"},
    {"E", "an element block the call reads"},
    {"EO", "an element block the call fills"},
    {"PA", "the session's paths (NULL: all defaults)"},
    {"V", "reserved, not read"},
    {"CC", "completion code out (may be NULL)"},
    {"RR", "reason out (may be NULL)"},
    {"I", "an integer value"},
    {"CS", "a text the call reads"},
    {"PI", "an integer the call reads"},
    {"FN", "a handler function"},
    {"EC", "a status block"},
    {"EI", "an error-information record the call fills"},
};

const std::map<std::string, std::string> kKinds = {
    {"SES", "session"}, {"SRV", "service"},    {"DST", "distribution list"}, {"MSG", "message"},
    {"POL", "policy"},  {"CON", "connection"}, {"LIB", "handler library"},   {"NONE", "object"},
};

// What the i-th argument of an export is: the first argument names the object the function
// works on (a session's address for klSesDelete and klTerminate).
std::string roleText(const Export& e, size_t i) {
    const std::string& role = e.roles[i];
    auto r = kRoles.find(role);
    if (r == kRoles.end()) return role;
    std::string text = r->second;
    if (role == "PH" && i == 0 && e.kind == "SES") text = "address of the session's handle";
    size_t at = text.find('%');
    if (at != std::string::npos) text.replace(at, 1, kKinds.at(e.kind));
    return text;
}

// ---- the headers --------------------------------------------------------------------------

std::string readFile(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
}

std::string trim(const std::string& s) {
    size_t b = s.find_first_not_of(" \t\r\n"), e = s.find_last_not_of(" \t\r\n");
    return b == std::string::npos ? "" : s.substr(b, e - b + 1);
}

std::string collapse(const std::string& s) {
    std::string out;
    for (char c : s) {
        bool space = std::isspace(static_cast<unsigned char>(c)) != 0;
        if (space && (out.empty() || out.back() == ' ' || out.back() == '(')) continue;
        if (c == ')' && !out.empty() && out.back() == ' ') out.pop_back();
        out += space ? ' ' : c;
    }
    return trim(out);
}

// A comment's lines without its markers and the indentation of its continuation lines.
std::vector<std::string> commentLines(const std::string& comment) {
    std::string body = comment.substr(2, comment.size() - 4);
    std::vector<std::string> lines;
    std::istringstream in(body);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    for (std::string& l : lines) {
        size_t n = 0;
        while (n < l.size() && n < 3 && l[n] == ' ') n++;
        l = l.substr(n);
        while (!l.empty() && l.back() == ' ') l.pop_back();
    }
    return lines;
}

// Text split at "Codes:" into what it says and the codes it lists; none: no "Codes:".
struct Described {
    std::string text;
    bool hasCodes = false;
    std::vector<std::string> codes;
};

Described describe(const std::vector<std::string>& lines) {
    Described d;
    std::string text;
    for (const std::string& l : lines) text += l + "\n";
    size_t at = text.find("Codes:");
    if (at != std::string::npos) {
        d.hasCodes = true;
        for (const std::string& w : words(text.substr(at + 6)))
            if (w != "none") d.codes.push_back(w);
        text = text.substr(0, at);
    }
    d.text = trim(text);
    return d;
}

struct Decl {
    std::string name, prototype;
    std::vector<std::string> params;
};

Decl declaration(const std::string& text) {
    Decl d;
    d.prototype = collapse(text.substr(text.find("KLT_API") + 7));
    size_t open = d.prototype.find('('), close = d.prototype.rfind(')');
    std::vector<std::string> before = words(d.prototype.substr(0, open));
    d.name = before.empty() ? "" : before.back();
    std::string list = d.prototype.substr(open + 1, close - open - 1);
    std::istringstream in(list);
    for (std::string p; std::getline(in, p, ',');) {
        std::vector<std::string> w = words(p);
        if (!w.empty() && !(w.size() == 1 && w[0] == "void")) d.params.push_back(w.back());
    }
    return d;
}

struct Group {
    Described doc;
    bool documented = false;
    std::vector<Decl> decls;
};

struct Section {
    std::string title, header;
    Described intro;
    std::vector<Group> groups;
};

// The sections and groups of a header. A section opens with a comment "---- title ----",
// whose further lines introduce it. A group is the run of KLT_API declarations after a
// comment, with nothing but preprocessor lines between and no blank line in the run.
std::vector<Section> parseHeader(const std::string& path, const std::string& header) {
    std::string t = readFile(path);
    std::vector<Section> sections(1);
    sections[0].header = header;
    std::vector<std::string> pending;
    bool havePending = false, inRun = false;
    // just past `what`, from `from` on; the end of the text when it is left open
    auto past = [&t](const char* what, size_t from) {
        size_t at = t.find(what, from);
        return at == std::string::npos ? t.size() : at + std::strlen(what);
    };
    size_t i = 0;
    while (i < t.size()) {
        size_t ws = i;
        while (i < t.size() && std::isspace(static_cast<unsigned char>(t[i]))) i++;
        if (std::count(t.begin() + (long)ws, t.begin() + (long)i, '\n') >= 2)
            havePending = inRun = false;
        if (i >= t.size()) break;
        size_t end;
        if (t.compare(i, 2, "/*") == 0) {
            end = past("*/", i);
            std::vector<std::string> lines = commentLines(t.substr(i, end - i));
            std::string first = lines.empty() ? "" : trim(lines[0]);
            if (first.rfind("----", 0) == 0) {
                Section s;
                s.header = header;
                std::string title = trim(first.substr(4));
                s.title = trim(title.substr(0, title.find(" --")));
                s.intro = describe(std::vector<std::string>(lines.begin() + 1, lines.end()));
                sections.push_back(s);
                havePending = false;
            } else {
                pending = lines;
                havePending = true;
            }
            inRun = false;
        } else if (t[i] == '#') {
            end = t.find('\n', i);
            while (end != std::string::npos && t[end - 1] == '\\') end = t.find('\n', end + 1);
        } else if (t.compare(i, 7, "KLT_API") == 0) {
            end = past(";", i);
            std::vector<Group>& groups = sections.back().groups;
            if (!inRun) {
                groups.push_back(Group());
                if (havePending) groups.back().doc = describe(pending);
                groups.back().documented = havePending;
                havePending = false;
            }
            groups.back().decls.push_back(declaration(t.substr(i, end - i)));
            inRun = true;
        } else {
            // a type, an extern "C" block's edges: to the end of the line or of the statement
            size_t line = t.find('\n', i), semi = t.find(';', i), brace = t.find('{', i);
            end = line;
            if (brace < line && semi != std::string::npos && t.compare(i, 7, "typedef") == 0)
                end = t.find("};", i) == std::string::npos ? line : t.find(';', t.find("}", i));
            else if (semi < line)
                end = semi + 1;
            havePending = inRun = false;
        }
        i = end == std::string::npos ? t.size() : end;
    }
    return sections;
}

// ---- checks --------------------------------------------------------------------------------

struct Reference {
    std::vector<Section> sections;
    std::map<std::string, Code> codes = codeTable();
    std::map<std::string, const Export*> exports;
    std::string conventions;
};

Reference load(const std::string& root) {
    Reference r;
    r.sections = parseHeader(root + "/include/klt.h", "klt.h");
    for (Section& s : parseHeader(root + "/include/klphl.h", "klphl.h")) r.sections.push_back(s);
    for (const Export& e : kExports) r.exports[e.name] = &e;
    std::string klt = readFile(root + "/include/klt.h");
    size_t end = klt.find("*/");
    std::vector<std::string> lines = commentLines(klt.substr(0, end + 2));
    for (size_t i = 1; i < lines.size(); i++) r.conventions += lines[i] + "\n";
    r.conventions = trim(r.conventions);
    return r;
}

std::vector<std::string> problems(const Reference& r) {
    std::vector<std::string> out;
    std::set<std::string> declared;
    auto unknownCodes = [&](const Described& d, const std::string& where) {
        for (const std::string& c : d.codes)
            if (!r.codes.count(c)) out.push_back(where + ": " + c + " is no code of the table");
    };
    for (const Section& s : r.sections) {
        unknownCodes(s.intro, "section " + s.title);
        for (const Group& g : s.groups) {
            for (const Decl& d : g.decls) {
                declared.insert(d.name);
                auto e = r.exports.find(d.name);
                if (e == r.exports.end()) {
                    out.push_back(d.name + ": declared, but no export of the table");
                    continue;
                }
                if (!g.documented || g.doc.text.empty())
                    out.push_back(d.name + ": no comment right before its declaration");
                if (!g.doc.hasCodes && !s.intro.hasCodes)
                    out.push_back(d.name + ": no \"Codes:\" in its comment or its section's");
                if (e->second->roles.size() != d.params.size())
                    out.push_back(d.name + ": the table's roles and the declared arguments differ");
            }
            if (!g.decls.empty()) unknownCodes(g.doc, g.decls[0].name);
        }
    }
    for (const Export& e : kExports)
        if (!declared.count(e.name))
            out.push_back(e.name + ": exported, but declared by no header");
    return out;
}

// ---- the page -------------------------------------------------------------------------------

// Text of a comment as Markdown: paragraphs joined, lines beginning "- " as list items.
std::string markdown(const std::string& text) {
    std::string out, para;
    auto flush = [&]() {
        if (!para.empty()) out += para + "\n";
        para.clear();
    };
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        std::string l = trim(line);
        std::string escaped;
        for (char c : l) escaped += c == '*' ? std::string("\\*") : std::string(1, c);
        if (l.empty()) {
            flush();
            out += "\n";
        } else if (l.rfind("- ", 0) == 0) {
            bool listed = para.rfind("- ", 0) == 0;
            flush();
            if (!listed && !out.empty() && out.back() == '\n' && out.size() > 1 &&
                out[out.size() - 2] != '\n')
                out += "\n";
            para = escaped;
        } else {
            para += (para.empty() ? "" : " ") + escaped;
        }
    }
    flush();
    return out;
}

std::string anchor(const std::string& title) {
    std::string a;
    for (char c : title) {
        if (std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '_')
            a += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        else if (c == ' ')
            a += '-';
    }
    return a;
}

std::string capitalised(std::string s) {
    if (!s.empty()) s[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(s[0])));
    return s;
}

void codesTable(std::ostream& o, const Reference& r, const std::vector<std::string>& codes) {
    o << "| code | completion | reason |\n|---|---|---|\n";
    for (const std::string& c : codes) {
        auto it = r.codes.find(c);
        if (it == r.codes.end()) continue;
        o << "| `" << c << "` | " << it->second.completion << " | " << it->second.reason << " |\n";
    }
}

void writeGroup(std::ostream& o, const Reference& r, const Group& g) {
    std::string names;
    for (const Decl& d : g.decls) names += (names.empty() ? "" : ", ") + ("`" + d.name + "`");
    o << "### " << names << "\n\n```c\n";
    for (const Decl& d : g.decls) o << d.prototype << "\n";
    o << "```\n\n" << markdown(g.doc.text) << "\n";
    std::vector<std::pair<std::string, std::string>> args;
    for (const Decl& d : g.decls) {
        auto e = r.exports.find(d.name);
        if (e == r.exports.end()) continue;
        for (size_t i = 0; i < d.params.size() && i < e->second->roles.size(); i++) {
            std::pair<std::string, std::string> a(d.params[i], roleText(*e->second, i));
            if (std::find(args.begin(), args.end(), a) == args.end()) args.push_back(a);
        }
    }
    if (!args.empty()) {
        o << "| argument | what it is |\n|---|---|\n";
        for (const auto& a : args) o << "| `" << a.first << "` | " << a.second << " |\n";
        o << "\n";
    }
    if (!g.doc.codes.empty()) {
        codesTable(o, r, g.doc.codes);
        o << "\n";
    } else if (g.doc.hasCodes) {
        o << "No codes of its own.\n\n";
    }
}

// The public members of each class of kltclass.h, with the comment lines above the class.
void writeCppClasses(std::ostream& o, const std::string& path) {
    std::vector<std::string> lines;
    std::istringstream in(readFile(path));
    for (std::string l; std::getline(in, l);) lines.push_back(l);
    std::regex head(R"(^class KLTCLASS_API (\w+))");
    for (size_t i = 0; i < lines.size(); i++) {
        std::smatch m;
        if (!std::regex_search(lines[i], m, head)) continue;
        std::vector<std::string> about;
        for (size_t k = i; k > 0 && lines[k - 1].rfind("//", 0) == 0; k--) {
            std::string c = trim(lines[k - 1].substr(2));
            if (c.rfind("----", 0) == 0)
                c = capitalised(trim(c.substr(4, c.find(" --", 4) - 4))) + ".";
            about.insert(about.begin(), c);
        }
        o << "### `" << m[1] << "`\n\n";
        std::string text;
        for (const std::string& a : about) text += a + "\n";
        if (!about.empty()) o << markdown(text) << "\n";
        o << "```c++\n";
        bool shown = false;
        for (size_t k = i + 1; k < lines.size() && lines[k].rfind("};", 0) != 0; k++) {
            std::string l = trim(lines[k]);
            if (l == "public:" || l == "protected:" || l == "private:") {
                shown = l == "public:";
                continue;
            }
            if (shown && !l.empty())
                o << (lines[k].rfind("    ", 0) == 0 ? lines[k].substr(4) : lines[k]) << "\n";
        }
        o << "```\n\n";
    }
}

// The public members of each Java class: fields, constructors, methods, one line each.
void writeJavaClasses(std::ostream& o, const std::string& dir) {
    std::vector<std::string> files;
    for (const auto& f : std::filesystem::directory_iterator(dir))
        if (f.path().extension() == ".java") files.push_back(f.path().string());
    std::sort(files.begin(), files.end());
    for (const std::string& file : files) {
        std::string t = readFile(file);
        std::smatch m;
        if (!std::regex_search(t, m, std::regex(R"(public (?:abstract )?class (\w+)[^{]*\{)")))
            continue;
        o << "### `" << m[1] << "`\n\n";
        size_t doc = t.rfind("/**", m.position(0)), docEnd = t.rfind("*/", m.position(0));
        if (doc != std::string::npos && docEnd != std::string::npos && docEnd > doc) {
            std::string text;
            std::istringstream in(t.substr(doc + 3, docEnd - doc - 3));
            for (std::string l; std::getline(in, l);) {
                l = trim(l);
                if (l.rfind("*", 0) == 0) l = trim(l.substr(1));
                text += l + "\n";
            }
            o << markdown(trim(text)) << "\n";
        }
        o << "```java\n";
        int depth = 1;
        std::string pendingDecl;
        std::istringstream in(t.substr(m.position(0) + m.length(0)));
        for (std::string line; std::getline(in, line);) {
            std::string l = trim(line.substr(0, line.find("//")));
            l = std::regex_replace(l, std::regex(R"(^(@\w+\s+)+)"), "");
            if (depth == 1 && (l.rfind("public ", 0) == 0 || !pendingDecl.empty())) {
                pendingDecl += (pendingDecl.empty() ? "" : " ") + l;
                size_t stop = pendingDecl.find_first_of("{;=");
                if (stop != std::string::npos) {
                    o << collapse(pendingDecl.substr(0, stop)) << ";\n";
                    pendingDecl.clear();
                }
            }
            depth +=
                (int)std::count(l.begin(), l.end(), '{') - (int)std::count(l.begin(), l.end(), '}');
        }
        o << "```\n\n";
    }
}

void writePage(std::ostream& o, const Reference& r, const std::string& root) {
    o << "<!-- Generated by docs/gen/kltfuncgen.cpp from include/klt.h, include/klphl.h, "
         "include/kltclass.h,\n     lib/orx/api/kltexports.def, lib/orx/common/klerrcodes.def "
         "and the Java classes of\n     lib/orx/kltbind/java; do not edit. -->\n"
      << "# Functions and classes\n\n"
      << "Every function that `libklt.so` exports (" << kExports.size()
      << "), in the order and the sections of the headers that declare\nit (`klt.h`, and "
         "`klphl.h` for the services of policy handlers), with what it does, its\narguments "
         "and the codes it can give: the codes of its section, then its own. Each code's\n"
         "completion and reason are those a caller receives (`codes.md`). Then the classes of "
         "the\nC++ class library (`kltclass.h`) and of the Java bridge (`klt.jar`) with their "
         "public members.\n\n## Conventions\n\n"
      << markdown(r.conventions) << "\n## Contents\n\n";
    for (const Section& s : r.sections)
        if (!s.groups.empty())
            o << "- [" << capitalised(s.title) << "](#" << anchor(s.title) << ")\n";
    o << "- [C++ classes](#c-classes)\n- [Java classes](#java-classes)\n\n";
    for (const Section& s : r.sections) {
        if (s.groups.empty()) continue;
        o << "## " << capitalised(s.title) << "\n\n";
        if (s.header != "klt.h") o << "Declared in `" << s.header << "`.\n\n";
        if (!s.intro.text.empty()) o << markdown(s.intro.text) << "\n";
        if (!s.intro.codes.empty()) {
            o << "Codes every function of this section can give:\n\n";
            codesTable(o, r, s.intro.codes);
            o << "\n";
        }
        for (const Group& g : s.groups) writeGroup(o, r, g);
    }
    o << "## C++ classes\n\n`kltclass.h`; each method is one call of the C interface "
         "(`cpp.md`).\n\n";
    writeCppClasses(o, root + "/include/kltclass.h");
    o << "## Java classes\n\nThe package `com.ostrel.hv.klt`; each native method is one call "
         "of the C interface (`java.md`).\n\n";
    writeJavaClasses(o, root + "/lib/orx/kltbind/java/com/ostrel/hv/klt");
}

} // namespace

int main(int argc, char** argv) {
    if (argc == 3 && std::string(argv[1]) == "--check") {
        std::vector<std::string> found = problems(load(argv[2]));
        for (const std::string& p : found) std::printf("%s\n", p.c_str());
        return found.empty() ? 0 : 1;
    }
    if (argc != 3) {
        std::fprintf(stderr,
                     "usage: kltfuncgen <source tree> <output file>\n"
                     "       kltfuncgen --check <source tree>\n");
        return 2;
    }
    std::ostringstream page;
    writePage(page, load(argv[1]), argv[1]);
    std::ofstream f(argv[2], std::ios::binary);
    f << page.str();
    if (!f) std::fprintf(stderr, "kltfuncgen: cannot write %s\n", argv[2]);
    return f ? 0 : 1;
}
