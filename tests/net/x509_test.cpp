// Certificates: a PKI made by openssl at test time, each scenario checked by both openssl verify
// and X509Verify; the system CA bundle against openssl's count of its RSA roots.
#include "net/OrvaneX509.h"

#include "net/OrvaneCoding.h"

#include "NetTestSupport.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <ctime>
#include <map>
#include <set>
#include <sstream>
#include <thread>

using namespace Orvane;
using testsupport::capture;

namespace {

// Appends a terminating zero, because PEMtoDER gets a pointer and no length, then decodes in place
// and cuts the buffer to the returned DER length. A result of 0 or less gives an empty vector,
// which X509ParseDer refuses.
std::vector<uint8_t> derOf(const std::string& pemFile) {
    auto text = testsupport::readFile(pemFile);
    text.push_back(0);
    const int32_t n = PEMtoDER(reinterpret_cast<char*>(text.data()));
    text.resize(size_t(n > 0 ? n : 0));
    return text;
}

// Splits a comma-separated column of the scenario table: "a,b" gives two names. The rows are read
// with >>, which cannot yield an empty word, so "-" stands for an empty list.
std::vector<std::string> split(const std::string& s) {
    std::vector<std::string> out;
    if (s == "-") return out;
    std::istringstream in(s);
    std::string w;
    while (std::getline(in, w, ',')) out.push_back(w);
    return out;
}

// Breaks the time down in UTC, as certificate times are. tm_year counts from 1900 and tm_mon from
// 0, so a tm of 125 and 0 becomes year 2025, month 1.
X509Time timeAt(std::time_t t) {
    std::tm tm{};
    gmtime_r(&t, &tm);
    return {tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec};
}

// The PKI, made once for the whole program (openssl takes seconds over it).
struct Pki {
    // Declared ahead of the constructor's work, since the script is given this directory's path to
    // write to. The tests share it, so files they add need names that clash with no certificate's.
    testsupport::TempDir dir;
    std::string rows;
    int status = 0;
    // The script's standard output becomes the scenario table and its exit status is kept. A
    // constructor cannot use ASSERT, so each test that uses the PKI asserts status == 0 itself.
    Pki() { rows = capture("bash " + testsupport::sourceDir() + "/tests/net/make_pki.sh " + dir.path(), &status); }
    // The local static runs the script on the first call; later calls get the same object, which
    // lives until the program ends.
    static const Pki& get() {
        static Pki pki;
        return pki;
    }
};

// Owns a certificate list whose first element is the member c itself; further certificates hang
// off c.next. X509Init must run before the first parse, and X509Free releases the list at scope
// end.
struct Chain {
    X509Certificate c;
    Chain() { X509Init(&c); }
    ~Chain() { X509Free(&c); }
    // Call order matters for a server chain: the leaf goes in first, then the intermediates. An
    // unreadable PEM arrives here as zero bytes and gives false.
    bool add(const std::string& pemFile) {
        const auto der = derOf(pemFile);
        return X509ParseDer(&c, der.data(), int32_t(der.size()));
    }
};

// Each row names a leaf, its untrusted and trusted certificates, a host and an offset in seconds.
// The same inputs go to openssl on the command line and to X509Verify as parsed lists, and the two
// verdicts are compared.
TEST(X509, ScenariosAgreeWithOpensslVerify) {
    REQUIRE_TOOL("openssl");
    const Pki& pki = Pki::get();
    const auto& dir = pki.dir;
    ASSERT_EQ(pki.status, 0);
    const std::string& rows = pki.rows;
    // Where this verifier's rules differ from openssl's at these settings: a leaf whose extended
    // key usage lists anyExtendedKeyUsage is taken for a server here, not by openssl.
    const std::set<std::string> differs = {"any_extended_key_usage"};
    // Read once, after the PKI exists, so the offsets of all rows count from one moment at which
    // fresh certificates are already valid.
    const std::time_t base = std::time(nullptr);
    std::istringstream in(rows);
    std::string name, leaf, untrusted, trusted, host;
    long offset;
    int count = 0;
    // Ends at the end of the table but also at the first row that does not parse, such as one with
    // a non-numeric offset; the count after the loop exposes such an early stop.
    while (in >> name >> leaf >> untrusted >> trusted >> host >> offset) {
        SCOPED_TRACE(name);
        const std::time_t at = base + offset;
        // -attime pins openssl to the same second that X509Verify gets through now, so a slow run
        // cannot make the two disagree about expiry.
        std::string cmd = "openssl verify -auth_level 2 -purpose sslserver -attime " + std::to_string(at);
        if (host != "-") cmd += " -verify_hostname " + host;
        for (const auto& t : split(trusted)) cmd += " -CAfile " + dir.file(t + ".pem");
        if (untrusted != "-") {
            // openssl reads several untrusted certificates from one file, so their PEM texts are
            // joined. The scenario name in the file name keeps one row's bundle from replacing
            // another's.
            const std::string bundle = dir.file(name + ".untrusted.pem");
            std::string all;
            for (const auto& u : split(untrusted)) {
                const auto b = testsupport::readFile(dir.file(u + ".pem"));
                all.append(b.begin(), b.end());
            }
            testsupport::writeFile(bundle, all.data(), all.size());
            cmd += " -untrusted " + bundle;
        }
        cmd += " " + dir.file(leaf + ".pem") + " >/dev/null 2>&1";
        // The output is discarded, so the exit status alone is openssl's verdict. A mistake in the
        // command line would also count as a refusal.
        const bool theirs = testsupport::run(cmd) == 0;

        Chain chain, roots;
        ASSERT_TRUE(chain.add(dir.file(leaf + ".pem")));
        for (const auto& u : split(untrusted)) ASSERT_TRUE(chain.add(dir.file(u + ".pem"))) << u;
        for (const auto& t : split(trusted)) ASSERT_TRUE(roots.add(dir.file(t + ".pem"))) << t;
        // Starts at -1 so that a success which leaves flags unwritten fails the comparison with
        // flags == 0 below.
        int32_t flags = -1;
        const X509Time now = timeAt(at);
        // A host of "-" becomes null here, matching the omitted -verify_hostname above, so neither
        // side checks a name.
        const bool ours = X509Verify(&chain.c, &roots.c, nullptr, host == "-" ? nullptr : host.c_str(), &flags, &now);
        EXPECT_EQ(ours, flags == 0);
        // A listed scenario must disagree, not merely be allowed to; once both verdicts match, its
        // entry in differs has to go.
        if (differs.count(name))
            EXPECT_NE(ours, theirs) << "flags " << flags;
        else
            EXPECT_EQ(ours, theirs) << "flags " << flags;
        count++;
    }
    // The number of rows make_pki.sh prints. Adding or removing a scenario there means changing it
    // here.
    EXPECT_EQ(count, 30);
}

TEST(X509, FlagsNameTheFault) {
    REQUIRE_TOOL("openssl");
    const auto& dir = Pki::get().dir;
    ASSERT_EQ(Pki::get().status, 0);
    struct Case {
        const char* leaf;
        std::vector<const char*> untrusted;
        const char* root;
        const char* host;
        long offset;
        // Compared as a whole word, so a case fails if a second fault bit appears beside the
        // expected one. Zero means the chain verifies.
        int32_t flags;
    } cases[] = {
        {"leaf", {"inter"}, "root", "good.test", 0, 0},
        {"leaf", {"inter"}, "root", "bad.test", 0, x509NameMismatch},
        {"leaf", {}, "root", "good.test", 0, x509NotTrusted},
        {"leaf_short", {"inter"}, "root", nullptr, 3 * 86400, x509Expired},
        {"leaf", {"inter"}, "root", nullptr, -2 * 86400, x509NotYetValid},
        {"leaf_client", {"inter"}, "root", "client.test", 0, x509UsageNotAllowed},
        {"leaf_fake", {"fake_ca", "inter"}, "root", "fake.test", 0, x509NotTrusted},
        {"leaf_sha1", {"inter"}, "root", "sha1.test", 0, x509NotTrusted},
        // the trusted certificate sent by the server as the chain's top
        {"leaf", {"inter", "root"}, "root", "good.test", 0, 0},
    };
    // Offsets are in seconds from here: 3 * 86400 looks at leaf_short three days on, and -2 *
    // 86400 looks at leaf two days before now.
    const std::time_t base = std::time(nullptr);
    for (const auto& c : cases) {
        Chain chain, roots;
        ASSERT_TRUE(chain.add(dir.file(std::string(c.leaf) + ".pem")));
        for (const char* u : c.untrusted) ASSERT_TRUE(chain.add(dir.file(std::string(u) + ".pem")));
        ASSERT_TRUE(roots.add(dir.file(std::string(c.root) + ".pem")));
        int32_t flags = -1;
        const X509Time now = timeAt(base + c.offset);
        X509Verify(&chain.c, &roots.c, nullptr, c.host, &flags, &now);
        EXPECT_EQ(flags, c.flags) << c.leaf << " " << (c.host ? c.host : "");
    }
    // notAfter equal to now is not expired, a second later is; notBefore equal to now is valid.
    {
        Chain chain, roots;
        // This leaf verifies against the root with no intermediate, so the chain holds one
        // certificate.
        ASSERT_TRUE(chain.add(dir.file("leaf_direct.pem")));
        ASSERT_TRUE(roots.add(dir.file("root.pem")));
        int32_t flags = -1;
        X509Time at = chain.c.notAfter;
        X509Verify(&chain.c, &roots.c, nullptr, nullptr, &flags, &at);
        EXPECT_EQ(flags, 0);
        at.second++;
        X509Verify(&chain.c, &roots.c, nullptr, nullptr, &flags, &at);
        EXPECT_EQ(flags, x509Expired);
        at = chain.c.notBefore;
        X509Verify(&chain.c, &roots.c, nullptr, nullptr, &flags, &at);
        EXPECT_EQ(flags, 0);
        at.minute--;
        X509Verify(&chain.c, &roots.c, nullptr, nullptr, &flags, &at);
        // Tests just this bit, unlike the equality checks above, so other bits may be set as well.
        EXPECT_EQ(flags & x509NotYetValid, x509NotYetValid);
    }
    // A signature one byte longer or shorter than the issuer's modulus does not verify.
    const std::string edit = testsupport::python() + " " + testsupport::sourceDir() + "/tests/net/der_edit.py ";
    const auto direct = derOf(dir.file("leaf_direct.pem"));
    // The edited copies go to a directory of their own, leaving the shared PKI as the script made
    // it.
    testsupport::TempDir work;
    testsupport::writeFile(work.file("direct.der"), direct.data(), direct.size());
    for (const char* by : {"+1", "-1"}) {
        ASSERT_EQ(testsupport::run(edit + work.file("direct.der") + " " + work.file("sig.der") + " signature " + by), 0);
        const auto der = testsupport::readFile(work.file("sig.der"));
        Chain chain, roots;
        // Parsing must still succeed: a signature of the wrong length is well-formed DER, and the
        // mismatch shows only in verification, as x509NotTrusted.
        ASSERT_TRUE(X509ParseDer(&chain.c, der.data(), int32_t(der.size())));
        ASSERT_TRUE(roots.add(dir.file("root.pem")));
        int32_t flags = -1;
        const X509Time now = timeAt(base);
        X509Verify(&chain.c, &roots.c, nullptr, "direct.test", &flags, &now);
        EXPECT_EQ(flags, x509NotTrusted) << by;
    }
    // Two-digit years: 49 is 2049, 50 is 1950.
    ASSERT_EQ(testsupport::run(edit + work.file("direct.der") + " " + work.file("times.der") +
                               " times 491231235959Z,500101000000Z"),
              0);
    {
        const auto der = testsupport::readFile(work.file("times.der"));
        Chain chain;
        // The edit puts notBefore in 2049 and notAfter in 1950. Parsing accepts the reversed pair,
        // so it reads the dates without comparing them.
        ASSERT_TRUE(X509ParseDer(&chain.c, der.data(), int32_t(der.size())));
        EXPECT_EQ(chain.c.notBefore.year, 2049);
        EXPECT_EQ(chain.c.notBefore.month, 12);
        EXPECT_EQ(chain.c.notBefore.second, 59);
        EXPECT_EQ(chain.c.notAfter.year, 1950);
        EXPECT_EQ(chain.c.notAfter.day, 1);
    }
    // The CA:FALSE-with-pathlen certificate is parsed as no CA, its path length kept.
    Chain fake;
    ASSERT_TRUE(fake.add(dir.file("fake_ca.pem")));
    EXPECT_EQ(fake.c.isCA, 0);
    EXPECT_EQ(fake.c.maxPathLen, 4);
    EXPECT_EQ(fake.c.version, 3);
    // An ASSERT, because the next line builds a string from this pointer. The length is passed
    // along, so no terminating zero is relied on.
    ASSERT_NE(fake.c.subject.value.data, nullptr);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(fake.c.subject.value.data), size_t(fake.c.subject.value.length)),
              "Fake CA");
}

TEST(X509, ParseRefusesMalformed) {
    REQUIRE_TOOL("openssl");
    const auto& dir = Pki::get().dir;
    ASSERT_EQ(Pki::get().status, 0);
    const auto good = derOf(dir.file("leaf.pem"));
    Chain c;
    // One good certificate goes in first, so that a failed parse can be checked for leaving c.next
    // null.
    ASSERT_TRUE(X509ParseDer(&c.c, good.data(), int32_t(good.size())));
    // Every truncation fails and leaves the chain as it was.
    for (size_t n = 0; n < good.size(); n += 7) {
        // Steps of 7 start at 0, so empty input is covered too, and the full length is never
        // passed, as n stays below good.size().
        EXPECT_FALSE(X509ParseDer(&c.c, good.data(), int32_t(n))) << n;
        EXPECT_EQ(c.c.next, nullptr);
    }
    // A byte after the signature inside the certificate's SEQUENCE fails; bytes after it are ignored.
    auto trailing = good;
    trailing.push_back(0);
    EXPECT_TRUE(X509ParseDer(&c.c, trailing.data(), int32_t(trailing.size())));
    // Edited copies (tests/net/der_edit.py): a repeated extension, an unknown critical one, the
    // version INTEGER 3 (v4), and INTEGER 1 (v2, which has no extensions) fail; INTEGER 2 parses.
    testsupport::writeFile(dir.file("leaf.der"), good.data(), good.size());
    struct Edit {
        const char* op;
        const char* arg;
        // The version "2" row is the control: it shows that an edited copy can still parse, so the
        // refusals come from the edits and not from the script's rewriting.
        bool parses;
    } edits[] = {{"dup-ext", "551d11", false}, {"dup-ext", "551d13", false}, {"critical", "2a0304", false},
                 {"version", "3", false}, {"version", "1", false}, {"version", "2", true}};
    for (const auto& e : edits) {
        ASSERT_EQ(testsupport::run(testsupport::python() + " " + testsupport::sourceDir() + "/tests/net/der_edit.py " +
                                   dir.file("leaf.der") + " " + dir.file("edited.der") + " " + e.op + " " + e.arg),
                  0);
        const auto der = testsupport::readFile(dir.file("edited.der"));
        Chain d;
        EXPECT_EQ(X509ParseDer(&d.c, der.data(), int32_t(der.size())), e.parses) << e.op << " " << e.arg;
    }
}

// One store serves verifications on several threads at once: its keys' caches were filled when
// it loaded, so verifying only reads it (ThreadSanitizer stays quiet).
TEST(X509, ThreadsShareOneTrustStore) {
    REQUIRE_TOOL("openssl");
    const auto& dir = Pki::get().dir;
    ASSERT_EQ(Pki::get().status, 0);
    X509TrustStore store;
    ASSERT_TRUE(X509TrustStoreLoad(&store, dir.file("root.pem").c_str()));
    EXPECT_EQ(store.loaded, 1);
    const X509Time now = timeAt(std::time(nullptr));
    std::vector<std::thread> threads;
    // Sized before the threads start and never resized. Each thread writes just its own element,
    // so no lock is needed, and the main thread reads them after the joins.
    std::vector<int> good(4, 0);
    for (int t = 0; t < 4; t++)
        threads.emplace_back([&, t] {
            // Every thread parses its own chain, which leaves the store as the one certificate
            // list they share.
            Chain chain;
            // An early return leaves this thread's count at 0, which the check for 10 after the
            // joins reports.
            if (!chain.add(dir.file("leaf.pem")) || !chain.add(dir.file("inter.pem"))) return;
            for (int i = 0; i < 10; i++) {
                int32_t flags = -1;
                good[size_t(t)] += X509Verify(&chain.c, &store.roots, nullptr, "good.test", &flags, &now);
            }
        });
    // All threads must be joined before the store is freed, since they verify against store.roots.
    for (auto& th : threads) th.join();
    for (int g : good) EXPECT_EQ(g, 10);
    X509TrustStoreFree(&store);
}

TEST(X509, SystemBundleLoadsItsRsaRoots) {
    const char* bundle = "/etc/ssl/certs/ca-certificates.crt";
    if (testsupport::readFile(bundle).empty()) GTEST_SKIP() << "no system bundle";
    REQUIRE_TOOL("openssl");
    const int total = std::stoi(capture(std::string("grep -c 'BEGIN CERTIFICATE' ") + bundle));
    // openssl prints every certificate of the bundle as text and grep counts the RSA keys, giving
    // a figure independent of the loader's own.
    const int rsa = std::stoi(capture(std::string("openssl crl2pkcs7 -nocrl -certfile ") + bundle +
                                      " | openssl pkcs7 -print_certs -text -noout | grep -c 'Public Key Algorithm: rsaEncryption'"));
    const X509TrustStore* store = X509SystemTrustStore();
    ASSERT_NE(store, nullptr);
    EXPECT_EQ(store->loaded, rsa);
    // Every certificate in the file must be accounted for, either loaded or skipped; one dropped
    // silently would make the sum fall short of total.
    EXPECT_EQ(store->loaded + store->skipped, total);
    std::printf("system bundle: %d certificates, %d RSA roots loaded, %d skipped (openssl: %d RSA)\n", total,
                store->loaded, store->skipped, rsa);
    EXPECT_EQ(X509SystemTrustStore(), store);  // loaded once
    // The list head is a member of the store, so its address is never null; the version test is
    // what stops the walk at a head that holds no certificate.
    for (const X509Certificate* c = &store->roots; c && c->version; c = c->next)
        EXPECT_NE(c->publicKey->rSquared.limbs, nullptr);  // caches filled at load

    X509TrustStore explicitStore;
    ASSERT_TRUE(X509TrustStoreLoad(&explicitStore, bundle));
    EXPECT_EQ(explicitStore.loaded, rsa);
    // A store loaded by the caller is the caller's to free, while the shared one from
    // X509SystemTrustStore is left alone.
    X509TrustStoreFree(&explicitStore);
    X509TrustStore none;
    EXPECT_FALSE(X509TrustStoreLoad(&none, "/nonexistent/bundle.pem"));
}

}  // namespace
