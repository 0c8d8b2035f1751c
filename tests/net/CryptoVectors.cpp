/*
 * Turns published test vectors into records of named text fields, with hex converters for the
 * values. readRsp is the single parser: readWycheproof first has a Python script flatten the JSON
 * into the same "key = value" layout, then passes it through readRsp. Values stay as text until a
 * caller decodes them with hex.
 */
#include "CryptoVectors.h"

#include <fstream>
#include <sstream>

#include "TestSupport.h"

namespace cryptovectors {

// Non-hex characters are skipped, even between the two digits of a byte, and an unpaired last
// digit is dropped: "0a 1" gives the single byte 0x0a.
Bytes hex(const std::string& text) {
    Bytes out;
    int high = -1;
    for (char c : text) {
        int v;
        if (c >= '0' && c <= '9') v = c - '0';
        else if (c >= 'a' && c <= 'f') v = c - 'a' + 10;
        else if (c >= 'A' && c <= 'F') v = c - 'A' + 10;
        else continue;
        if (high < 0) high = v;
        else out.push_back((unsigned char)(high << 4 | v)), high = -1;
    }
    return out;
}

std::string toHex(const unsigned char* data, size_t bytes) {
    static const char* digits = "0123456789abcdef";
    std::string s;
    for (size_t i = 0; i < bytes; ++i) s += digits[data[i] >> 4], s += digits[data[i] & 15];
    return s;
}

// Probes for a file of the package, since an ifstream on the folder itself would be a poor test of
// its presence.
std::string nistDir() {
    const std::string dir = "/usr/lib/python3/dist-packages/cryptography_vectors";
    std::ifstream probe(dir + "/__init__.py");
    return probe ? dir : std::string();
}

static std::string trim(const std::string& s) {
    size_t a = s.find_first_not_of(" \t\r\n"), b = s.find_last_not_of(" \t\r\n");
    return a == std::string::npos ? std::string() : s.substr(a, b - a + 1);
}

// A blank line or a section line ends a record. A file that cannot be opened gives an empty list.
std::vector<Record> readRsp(const std::string& path) {
    std::vector<Record> out;
    std::ifstream in(path);
    std::string line, section;
    Record current;
    // Skipping empty records lets runs of blank lines pass without adding anything; the section is
    // kept apart so it outlives the reset.
    auto flush = [&] {
        if (!current.fields.empty()) out.push_back(current);
        current = Record{};
    };
    while (std::getline(in, line)) {
        line = trim(line);
        if (line.empty()) {
            flush();
            continue;
        }
        if (line[0] == '#') continue;
        if (line[0] == '[') {
            flush();
            // For "[ENCRYPT]" the bracket is found at 8, so 7 characters from index 1 are taken.
            section = line.substr(1, line.find(']') - 1);
            continue;
        }
        const size_t eq = line.find('=');
        if (eq == std::string::npos) continue;
        current.section = section;
        std::string key = trim(line.substr(0, eq));
        // Repeated keys (RFC files list several) get a running suffix.
        std::string unique = key;
        // Three lines with key "AAD" are stored as AAD, AAD2 and AAD3.
        for (int i = 2; current.fields.count(unique); ++i) unique = key + std::to_string(i);
        current.fields[unique] = trim(line.substr(eq + 1));
    }
    // Saves the last record when the file has no blank line at its end.
    flush();
    return out;
}

std::vector<Record> readWycheproof(const std::string& file) {
    // Group fields are printed before the test's own, so on a name clash the test's value gets the
    // suffixed key. The empty print ends each record.
    const std::string script =
        "import json,sys\n"
        "d=json.load(open(sys.argv[1]))\n"
        "for g in d['testGroups']:\n"
        "  for t in g['tests']:\n"
        "    for k,v in g.items():\n"
        "      if k!='tests' and not isinstance(v,(dict,list)): print(k,'=',v)\n"
        "    for k,v in t.items():\n"
        "      if not isinstance(v,(dict,list)): print(k,'=',v)\n"
        "    print()\n";
    testsupport::TempDir dir;
    // The temporary stream closes at the end of this statement, so the script is fully on disk
    // before Python starts.
    std::ofstream(dir.file("flatten.py")) << script;
    const std::string text = testsupport::capture(testsupport::python() + " " + dir.file("flatten.py") + " " +
                                                  testsupport::shellQuote(testsupport::testdataDir() +
                                                                          "/wycheproof/" + file));
    std::ofstream(dir.file("flat.rsp")) << text;
    return readRsp(dir.file("flat.rsp"));
}

}  // namespace cryptovectors
