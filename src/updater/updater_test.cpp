// The updater against a loopback HTTPS server (openssl s_server with a
// certificate made for this test and trusted only by it) and a signing key
// pair made by the test.
#include "src/updater/updater.hpp"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sodium.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <thread>

#include "src/updater/installed_trees.hpp"
#include "src/updater/testing/fake_installation.hpp"
#include "src/updater/testing/tar_package.hpp"
#include "src/updater/updater_plugin.hpp"
#include "src/window/command_router.hpp"
#include "src/window/testing/fake_window.hpp"
#include "src/window/testing/loopback_port.hpp"
#include "device/testing/child_process.hpp"
#include "device/testing/temp_home.hpp"

namespace quenza::updater {
namespace {

namespace fs = std::filesystem;

// sodium's length includes the terminating NUL: three bytes give four characters, so the buffer is
// made with five and cut to four. The ORIGINAL variant is the usual alphabet with padding.
std::string base64(const std::string& bytes) {
    std::string text(sodium_base64_encoded_len(bytes.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
    sodium_bin2base64(text.data(), text.size(), reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(),
                      sodium_base64_VARIANT_ORIGINAL);
    text.resize(text.size() - 1);  // the terminating NUL
    return text;
}

// A minisign key pair made for the test; the secret half never leaves memory.
struct SigningKey {
    unsigned char publicKey[crypto_sign_PUBLICKEYBYTES];
    unsigned char secretKey[crypto_sign_SECRETKEYBYTES];
    std::string keyId;

    SigningKey() {
        crypto_sign_keypair(publicKey, secretKey);
        // Eight random bytes that minisign stores in both the key and the signature, so that a
        // verifier can tell which key signed.
        keyId.resize(8);
        randombytes_buf(keyId.data(), keyId.size());
    }
    // A detached Ed25519 signature of 64 bytes, without the message.
    std::string sign(const std::string& message) const {
        std::string signature(crypto_sign_BYTES, '\0');
        crypto_sign_detached(reinterpret_cast<unsigned char*>(signature.data()), nullptr,
                             reinterpret_cast<const unsigned char*>(message.data()), message.size(), secretKey);
        return signature;
    }
    // The configuration's form: base64 of the whole public-key file.
    std::string pubkey() const {
        // 42 bytes before encoding: two for the algorithm, eight for the key id and 32 for the
        // key.
        const std::string raw = "Ed" + keyId + std::string(reinterpret_cast<const char*>(publicKey), sizeof publicKey);
        return base64("untrusted comment: minisign public key\n" + base64(raw) + "\n");
    }
    // The manifest's form: base64 of the whole signature file ("ED": prehashed),
    // whose trusted comment names the release and its file.
    std::string signatureFile(const std::string& package, const std::string& version = "1.2.0") const {
        // The file field matches the name under which publish() serves the package, so the default
        // signature passes the file check as well as the version check.
        return signatureWithComment(package, "timestamp:1700000000\tfile:quenza-" + version + "\tversion:" + version);
    }
    // Takes any comment, so a test can sign correctly and still name the wrong release.
    std::string signatureWithComment(const std::string& package, const std::string& comment) const {
        unsigned char hash[crypto_generichash_BYTES_MAX];
        // The prehashed form signs the 64-byte BLAKE2b hash of the package instead of the package
        // itself.
        crypto_generichash(hash, sizeof hash, reinterpret_cast<const unsigned char*>(package.data()), package.size(),
                           nullptr, 0);
        const std::string signature = sign(std::string(reinterpret_cast<const char*>(hash), sizeof hash));
        // The second signature covers the first one followed by the comment, which ties the
        // comment to this package. Without it the version in the comment could be changed freely.
        const std::string global = sign(signature + comment);
        return base64("untrusted comment: signature from minisign secret key\n" + base64("ED" + keyId + signature) +
                      "\ntrusted comment: " + comment + "\n" + base64(global) + "\n");
    }
};

// True when something listens on the port. The connection is closed at once and serves just as a
// probe.
bool accepts(int port) {
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const bool ok = connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    close(fd);
    return ok;
}

// openssl s_server -HTTP serves each file as a complete HTTP response.
class LoopbackHttpsServer {
public:
    explicit LoopbackHttpsServer(const fs::path& folder) : folder_(folder), www_(folder / "www") {
        // The served files get a folder of their own, apart from the certificate and its key.
        fs::create_directories(www_);
        // The certificate is self-signed, so the same file serves as the server's certificate and
        // as the CA file the updater trusts. Its alternative names include localhost, the host
        // that url() uses; curl's host check would fail otherwise.
        quenza::testing::ChildProcess({"openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt",
                                       "ec_paramgen_curve:prime256v1", "-nodes", "-days", "1", "-subj", "/CN=localhost",
                                       "-addext", "subjectAltName=IP:127.0.0.1,DNS:localhost", "-keyout",
                                       (folder / "key.pem").string(), "-out", caFile()},
                                      "/dev/null")
            .waitForExit(std::chrono::seconds(60));
        port_ = window::testing::freeLoopbackPort();
        // s_server looks up requested names relative to its working directory, so it is given
        // www_.
        server_.emplace(std::vector<std::string>{"openssl", "s_server", "-quiet", "-HTTP", "-accept",
                                                 "127.0.0.1:" + std::to_string(port_), "-cert", caFile(), "-key",
                                                 (folder / "key.pem").string()},
                        "/dev/null", "", www_.string());
        // The process needs a moment before it listens. Up to 100 probes 50 ms apart wait about
        // five seconds, and then the tests go on and fail at their first fetch.
        for (int i = 0; i < 100 && !accepts(port_); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    // The header is written into the file because s_server -HTTP sends the file as it is. The
    // Content-Length is what "Started" later reports. The temporary stream closes at the end of
    // the statement, so the file is complete on return, and a second call with the same name
    // replaces it.
    void serve(const std::string& name, const std::string& body) const {
        std::ofstream(www_ / name, std::ios::binary)
            << "HTTP/1.0 200 OK\r\nContent-Type: application/octet-stream\r\nContent-Length: " << body.size()
            << "\r\n\r\n"
            << body;
    }
    std::string url(const std::string& name) const { return "https://localhost:" + std::to_string(port_) + "/" + name; }
    std::string caFile() const { return (folder_ / "cert.pem").string(); }

private:
    fs::path folder_;
    fs::path www_;
    int port_ = 0;
    // Declared last, so the server process is destroyed before the other members.
    std::optional<quenza::testing::ChildProcess> server_;
};

class UpdaterTest : public ::testing::Test {
protected:
    UpdaterTest() { EXPECT_GE(sodium_init(), 0); }
    // Settings that lead to a successful install of 1.2.0 over 1.1.3; each test changes just the
    // part it is about. installPath points at the fake installation, so the test's own executable
    // is not taken for the program to update.
    UpdaterSettings settings() const {
        UpdaterSettings s;
        s.endpoints = {server_.url("latest.json")};
        s.pubkey = key_.pubkey();
        s.caFile = server_.caFile();
        s.currentVersion = "1.1.3";
        s.installPath = installation_.program();
        return s;
    }
    // Puts up the package and a manifest that points to it, replacing the manifest of an earlier
    // call. The signature is passed in, so that it can be a wrong one.
    void publish(const std::string& version, const std::string& package, const std::string& signature) {
        server_.serve("quenza-" + version, package);
        const nlohmann::json manifest = {
            {"version", version},
            {"notes", "Fixes"},
            {"pub_date", "2026-12-01T00:00:00Z"},
            {"platforms", {{"linux-x86_64", {{"url", server_.url("quenza-" + version)}, {"signature", signature}}}}}};
        server_.serve("latest.json", manifest.dump());
    }
    // Offers `package`, signed as 1.2.0, and answers the offered update.
    Update offer(const std::string& package, const UpdaterSettings& with) {
        publish("1.2.0", package, key_.signatureFile(package));
        const auto update = Updater(with).check();
        EXPECT_TRUE(update.has_value());
        // An empty Update after the failed expectation lets the test go on without reading an
        // empty optional.
        return update.value_or(Update{});
    }
    // The install's refusal text; empty, and a failure, when it installed.
    static std::string refusal(const Updater& updater, const Update& update) {
        // Catches std::runtime_error alone: that is the type downloadAndInstall() promises, and
        // another one would leave here and fail the test.
        try {
            updater.downloadAndInstall(update, [](const nlohmann::json&) {});
        } catch (const std::runtime_error& error) {
            return error.what();
        }
        ADD_FAILURE() << "installed";
        return {};
    }
    static void install(const Updater& updater, const Update& update) {
        updater.downloadAndInstall(update, [](const nlohmann::json&) {});
    }
    // Reads the text of the link without following it, so it shows the folder's name even when
    // that folder is missing.
    std::string linked(const char* link) const { return fs::read_symlink(installation_.root() / link).string(); }

    // The members below are built in this order: the server and the installation need the folder
    // of home_, and they are destroyed before it.
    quenza::testing::TempHome home_{"updater", quenza::testing::TempHome::Runtime::Own};
    LoopbackHttpsServer server_{home_.path()};
    SigningKey key_;
    testing::FakeInstallation installation_{home_.path() + "/prefix", "1.1.3"};
    // Taken before a test changes anything; comparing with it later shows whether an install left
    // a trace.
    const std::map<std::string, std::string> installed_ = installation_.picture();
    const std::string release_ = testing::tarGz(testing::releaseTree("1.2.0"));
};

TEST_F(UpdaterTest, ANewerSignedReleaseIsOfferedDownloadedWithProgressAndInstalledWhole) {
    publish("1.2.0", release_, key_.signatureFile(release_));
    const Updater updater(settings());
    const auto update = updater.check();
    ASSERT_TRUE(update.has_value());
    EXPECT_EQ(update->version, "1.2.0");
    EXPECT_EQ(update->currentVersion, "1.1.3");
    EXPECT_EQ(update->body, "Fixes");

    std::vector<nlohmann::json> messages;
    updater.downloadAndInstall(*update, [&](const nlohmann::json& message) { messages.push_back(message); });
    // Launching goes through the installation's own links, so this shows that the switch took
    // effect and not just that files were written.
    EXPECT_EQ(installation_.launch(), "Quenza 1.2.0\n") << "the launcher starts the new program";
    EXPECT_EQ(linked("current"), "1.2.0");
    EXPECT_EQ(linked("previous"), "1.1.3") << "kept until the new version has started once";
    // Not const, because operator[] is used for lookups; an entry that is missing appears as an
    // empty text and fails the comparison.
    auto after = installation_.picture();
    for (const auto& [name, entry] : installed_) {
        if (name != "lib/quenza/current") {
            EXPECT_EQ(after[name], entry) << name << ": the old version stays whole";
        }
    }
    // The number is the mode in decimal: 420 is octal 0644.
    EXPECT_EQ(after["lib/quenza/1.2.0/lib/libquenza_device.so"], "file 420 device library 1.2.0");
    // 493 is octal 0755, so the program has stayed executable through the unpacking.
    EXPECT_EQ(after["lib/quenza/1.2.0/bin/quenza"], "file 493 " + testing::programSaying("Quenza 1.2.0"));
    EXPECT_EQ(after.count("lib/quenza/1.2.0/share"), 0u) << "only the version's folder is unpacked";
    EXPECT_EQ(after.size(), installed_.size() + 7) << "1.2.0 with bin, lib and their three files, and previous";
    // At the least one "Started", one "Progress" and one "Finished".
    ASSERT_GE(messages.size(), 3u);
    EXPECT_EQ(messages.front(), nlohmann::json::parse(R"({"event":"Started","data":{"contentLength":)" +
                                                      std::to_string(release_.size()) + "}}"));
    EXPECT_EQ(messages.back(), nlohmann::json::parse(R"({"event":"Finished"})"));
    std::size_t received = 0;
    // Skips the first and the last message. How many chunks curl delivers is not fixed, so the
    // test adds up their lengths instead of counting them.
    for (std::size_t i = 1; i + 1 < messages.size(); ++i) {
        EXPECT_EQ(messages[i]["event"], "Progress");
        received += messages[i]["data"]["chunkLength"].get<std::size_t>();
    }
    EXPECT_EQ(received, release_.size());
}

TEST_F(UpdaterTest, NoUpdateWhenTheReleaseIsNotNewer) {
    // In turn: the same version, an older minor number, the same version once its "v" is removed,
    // and a pre-release of the running version. The last is older because an empty pre-release
    // part ranks highest.
    for (const char* version : {"1.1.3", "1.0.9", "v1.1.3", "1.1.3-rc.1"}) {
        // The package is just "p", since check() returns before anything would download it.
        publish(version, "p", key_.signatureFile("p"));
        EXPECT_FALSE(Updater(settings()).check().has_value()) << version;
    }
}

TEST_F(UpdaterTest, ABadSignatureIsRefusedAndNothingIsWritten) {
    // A second key pair, with its own random key id.
    const SigningKey stranger;
    const std::pair<std::string, std::string> signatures[] = {
        {"signed by another key", stranger.signatureFile(release_)},
        {"signature of other bytes", key_.signatureFile("other bytes")},
        {"not a signature", base64("garbage")},
    };
    // check() does not verify signatures, so all three releases are offered and the refusal has to
    // come from the install.
    for (const auto& [what, signature] : signatures) {
        publish("1.2.0", release_, signature);
        const Updater updater(settings());
        const auto update = updater.check();
        ASSERT_TRUE(update.has_value());
        EXPECT_THROW(updater.downloadAndInstall(*update, [](const nlohmann::json&) {}), std::runtime_error) << what;
        // The package had been downloaded into the installation's folder by then, so this also
        // shows that the scratch file is gone.
        EXPECT_EQ(installation_.picture(), installed_) << "nothing written, nothing left behind: " << what;
    }
}

TEST_F(UpdaterTest, APackageWhoseSignedReleaseIsNotTheOfferedNewerOneIsRefused) {
    // What the package holds plays no part here: the signed comment is refused before anything is
    // unpacked.
    const std::string package = testing::tarGz(testing::releaseTree("1.0.0"));
    struct Case {
        const char* name;
        std::string offered;
        std::string comment;
        const char* refusal;
    };
    // Every signature here is valid for the package, so verification passes and just the comment
    // differs. In the second case the file name does not match either, but the missing version is
    // reported because it is looked at first.
    const Case cases[] = {
        {"an old package re-labelled", "9.9.9", "timestamp:1\tfile:quenza-9.9.9\tversion:1.0.0",
         "the signed version 1.0.0 is not the offered version 9.9.9"},
        {"no version signed", "1.2.0", "timestamp:1\tfile:quenza", "its signature names no version"},
        {"another file signed", "1.2.0", "timestamp:1\tfile:quenza-arm64\tversion:1.2.0",
         "the signature is for the file quenza-arm64, not quenza-1.2.0"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        publish(c.offered, package, key_.signatureWithComment(package, c.comment));
        const Updater updater(settings());
        const auto update = updater.check();
        ASSERT_TRUE(update.has_value());
        // The whole text is compared, so a refusal for another reason does not pass.
        EXPECT_EQ(refusal(updater, *update), std::string("Refused the update: ") + c.refusal);
        EXPECT_EQ(installation_.picture(), installed_);
    }
    // Signed as older than the running program, offered as what it is signed as:
    // the check offers nothing, and an install of it is refused all the same.
    UpdaterSettings older = settings();
    older.currentVersion = "1.3.0";
    publish("1.2.0", release_, key_.signatureFile(release_, "1.2.0"));
    // Taken with the 1.1.3 settings, because a check at 1.3.0 would return nothing to install.
    const auto offered = Updater(settings()).check();
    ASSERT_TRUE(offered.has_value());
    Update stale = *offered;
    // The signed version is compared with the currentVersion in the Update, not with the one in
    // the settings, so the field is changed here too.
    stale.currentVersion = "1.3.0";
    EXPECT_EQ(refusal(Updater(older), stale),
              "Refused the update: the signed version 1.2.0 is not newer than the running version 1.3.0");
    EXPECT_EQ(installation_.picture(), installed_);
}

TEST_F(UpdaterTest, APackageLargerThanTheLimitIsRefusedAndNothingIsWritten) {
    UpdaterSettings limited = settings();
    // One byte too small. The server declares the length, so curl can refuse before the body
    // comes; the text would be the same if receive() had counted too far.
    limited.maxPackageBytes = release_.size() - 1;
    const Update update = offer(release_, limited);
    // The limit for the manifest is a separate one, so the check still works with the tight
    // package limit.
    const std::string refused = refusal(Updater(limited), update);
    EXPECT_NE(refused.find("larger than " + std::to_string(release_.size() - 1) + " bytes"), std::string::npos)
        << refused;
    EXPECT_EQ(installation_.picture(), installed_) << "no partial download is left";
    // Now received plus chunk equals the limit at the end, and receive() refuses just what goes
    // beyond it.
    limited.maxPackageBytes = release_.size();
    install(Updater(limited), update);
    EXPECT_EQ(installation_.launch(), "Quenza 1.2.0\n") << "a package of exactly the limit installs";
}

// Signed by the release key, so only the unpacking stands between them and
// the installation.
TEST_F(UpdaterTest, HostileArchivesAreRefusedBeforeTheSwitchAndLeaveNothingBehind) {
    using testing::Member;
    // 65536 bytes, the number that appears in the expected texts below.
    constexpr std::uint64_t LIMIT = 64 * 1024;
    const std::string tree = "lib/quenza/1.2.0/";
    const std::string whole = testing::tarGz(testing::releaseTree("1.2.0"));
    struct Case {
        const char* name;
        std::vector<Member> extra;  // after the genuine members, so some are unpacked first
        std::string package;        // instead, when set
        const char* refusal;
    };
    // Each archive breaks one rule. The two halves are 32768 bytes each and reach exactly 65536
    // together, so it is the genuine members unpacked before them that push the sum over the
    // limit, while neither half is too large alone. Cutting the last four bytes removes just part
    // of gzip's trailer: the tar data is complete, and still the archive must be refused.
    const Case cases[] = {
        {"an absolute path", {testing::file("/" + tree + "lib/evil.so", "x")}, {}, "has an absolute path"},
        {"a path with ..", {testing::file(tree + "lib/../../../../escaped", "x")}, {}, "with \"..\""},
        {"a link out by ..", {testing::link(tree + "lib/etc", "../../../../../etc")}, {}, "links out of its folder"},
        {"an absolute link", {testing::link(tree + "lib/passwd", "/etc/passwd")}, {}, "links out of its folder"},
        {"a hard link", {{tree + "lib/shadow", Member::Kind::HardLink, "/etc/shadow"}}, {}, "is a hard link"},
        {"a FIFO", {{tree + "lib/pipe", Member::Kind::Fifo, ""}}, {}, "neither a file, a folder nor"},
        {"a member larger than the limit", {testing::file(tree + "lib/big", std::string(LIMIT + 1, 'b'))}, {},
         "is larger than the limit of 65536 bytes"},
        {"members larger together than the limit",
         {testing::file(tree + "lib/half1", std::string(LIMIT / 2, 'h')),
          testing::file(tree + "lib/half2", std::string(LIMIT / 2, 'h'))},
         {},
         "unpacks to more than 65536 bytes"},
        {"a truncated archive", {}, whole.substr(0, whole.size() * 2 / 3), "is not a whole tar.gz archive"},
        {"an archive without its last bytes", {}, whole.substr(0, whole.size() - 4), "is not a whole tar.gz archive"},
        {"a tar archive without gzip", {}, testing::tarGz(testing::releaseTree("1.2.0"), false),
         "the package is not compressed with gzip"},
        {"not an archive", {}, "#!/bin/sh\necho 'Quenza 1.2.0'\n", "is not a whole tar.gz archive"},
    };
    UpdaterSettings limited = settings();
    // Small, so that the oversized members can be small too.
    limited.maxUnpackedBytes = LIMIT;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<Member> members = testing::releaseTree("1.2.0");
        members.insert(members.end(), c.extra.begin(), c.extra.end());
        // A case with a ready-made package uses that; the others get the genuine tree with their
        // extra members at its end.
        const std::string package = c.package.empty() ? testing::tarGz(members) : c.package;
        // offer() signs whatever it is given, so the signature is valid in every case.
        const std::string refused = refusal(Updater(limited), offer(package, limited));
        EXPECT_TRUE(refused.starts_with("Refused the update: ")) << refused;
        // A part of the text is enough to show that the intended rule refused it, as the rest
        // names the member.
        EXPECT_NE(refused.find(c.refusal), std::string::npos) << refused;
        EXPECT_EQ(installation_.picture(), installed_) << "nothing switched, nothing left behind";
        // The picture covers the installation, so a file that escaped from it has to be looked for
        // separately.
        EXPECT_FALSE(fs::exists("/tmp/escaped") || fs::exists(home_.path() + "/escaped"));
    }
}

TEST_F(UpdaterTest, APackageWithoutAWholeApplicationOfTheOfferedVersionIsRefused) {
    // The folder that a package must fill for version 1.2.0; the edits below name their members by
    // it.
    const std::string tree = "lib/quenza/1.2.0/";
    using Edit = std::function<void(std::vector<testing::Member>&)>;
    // Makes an edit that removes one member. The path is captured by value, because the edit runs
    // after the argument is gone.
    const auto without = [](const std::string& path) {
        return [path](std::vector<testing::Member>& members) {
            std::erase_if(members, [&](const testing::Member& m) { return m.path == path; });
        };
    };
    // Makes an edit that keeps a member and its other properties but gives it new content.
    const auto replaced = [](const std::string& path, std::string content) {
        return [path, content](std::vector<testing::Member>& members) {
            for (testing::Member& m : members) {
                if (m.path == path) m.content = content;
            }
        };
    };
    // The first case unpacks nothing and is refused by the count of members. The others unpack
    // well and are refused by requireApplicationOf(). In the last one the program exits with 1,
    // and what it wrote to its error output becomes the reason in the refusal.
    const std::tuple<const char*, Edit, std::string> cases[] = {
        {"another version's tree only", [](std::vector<testing::Member>& m) { m = testing::releaseTree("1.1.3"); },
         "the package holds no lib/quenza/1.2.0"},
        {"no program", without(tree + "bin/quenza"), "the package holds no bin/quenza of version 1.2.0"},
        {"no device library", without(tree + "lib/libquenza_device.so"),
         "the package holds no lib/libquenza_device.so of version 1.2.0"},
        {"a program of another version", replaced(tree + "bin/quenza", testing::programSaying("Quenza 1.1.3")),
         "the package's program is \"Quenza 1.1.3\", not Quenza 1.2.0"},
        {"a program that refuses its library",
         replaced(tree + "bin/quenza", "#!/bin/sh\necho 'Quenza 1.2.0 cannot start: its device library is version 1.1.9' >&2\nexit 1\n"),
         "the package's program does not start: Quenza 1.2.0 cannot start: its device library is version 1.1.9"},
    };
    for (const auto& [name, edit, expected] : cases) {
        SCOPED_TRACE(name);
        // A fresh tree for each case, so that one edit does not carry over into the next.
        std::vector<testing::Member> members = testing::releaseTree("1.2.0");
        edit(members);
        const std::string package = testing::tarGz(members);
        // The package is signed as 1.2.0 whatever its tree holds, so the signed version alone
        // cannot tell these apart.
        EXPECT_EQ(refusal(Updater(settings()), offer(package, settings())), "Refused the update: " + expected);
        EXPECT_EQ(installation_.picture(), installed_);
    }
}

TEST_F(UpdaterTest, AProgramOutsideAnInstallationIsRefusedWithAClearText) {
    const std::string built = home_.path() + "/build/src/quenza";
    fs::create_directories(fs::path(built).parent_path());
    // The file exists, so it is the place and not a missing program that is refused.
    std::ofstream(built) << "a program in its build folder";
    // One program lies outside any installation; the other has a path under the prefix but names
    // no installed program.
    for (const std::string& program : {built, installation_.prefix().string() + "/bin/quenza-missing"}) {
        UpdaterSettings fromBuild = settings();
        fromBuild.installPath = program;
        // The release is good and newer, so the program's place is the one reason left to refuse.
        EXPECT_EQ(refusal(Updater(fromBuild), offer(release_, fromBuild)),
                  "Refused the update: " + program +
                      " is not an installed application (PREFIX/lib/quenza/<version>/bin/quenza beside the link "
                      "PREFIX/lib/quenza/current); updates install only there");
    }
    EXPECT_EQ(installation_.picture(), installed_);
}

TEST_F(UpdaterTest, AVersionThatCannotNameAFolderIsRefusedBeforeTheDownload) {
    // The numbers 1.2.0 put it ahead of 1.1.3, so it is offered; the pre-release part carries the
    // slashes that would lead out of the folder.
    const std::string offered = "1.2.0-x/../../../../escaped";
    const nlohmann::json manifest = {
        {"version", offered},
        {"platforms", {{"linux-x86_64", {{"url", server_.url("quenza")}, {"signature", key_.signatureFile("p")}}}}}};
    server_.serve("latest.json", manifest.dump());
    const Updater updater(settings());
    const auto update = updater.check();
    ASSERT_TRUE(update.has_value()) << "newer by its numbers";
    // "Started" is sent before the first byte is stored, so a flag that stays false shows that no
    // body arrived. The address is not served either, and a download attempt would give another
    // text.
    bool downloaded = false;
    try {
        updater.downloadAndInstall(*update, [&](const nlohmann::json&) { downloaded = true; });
        ADD_FAILURE() << "installed";
    } catch (const std::runtime_error& error) {
        EXPECT_EQ(std::string(error.what()), "Refused the update: the version " + offered + " cannot name a folder");
    }
    EXPECT_FALSE(downloaded);
    EXPECT_EQ(installation_.picture(), installed_);
}

// A crash between unpacking and switching, as a power cut or a kill -9 makes it.
TEST_F(UpdaterTest, AnInstallKilledBeforeItsSwitchLeavesTheOldVersionWholeAndStarting) {
    // The child reports through this pipe: "u" when it has unpacked and stands before the switch,
    // "f" when the install ended in any other way.
    int ready[2];
    ASSERT_EQ(pipe(ready), 0);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        close(ready[0]);
        // Nothing may be thrown out of the child, or it would go on running the test program as a
        // second copy.
        try {
            UpdaterSettings paused = settings();
            paused.beforeSwitch = [&](const std::string&) {
                (void)!write(ready[1], "u", 1);
                // Waits here for the kill, with the unpacked folder and the download still in
                // place.
                for (;;) pause();
            };
            const Updater updater(paused);
            install(updater, offer(release_, paused));
        } catch (...) {
        }
        (void)!write(ready[1], "f", 1);
        // _exit skips destructors and exit handlers; the child shares the temporary home with the
        // parent and must not remove it.
        _exit(1);
    }
    // With the parent's copy closed, a child that dies without a word gives end of file, so read()
    // returns 0 and `told` is false instead of the test waiting out the 60 seconds.
    close(ready[1]);
    pollfd readable{ready[0], POLLIN, 0};
    char got = 0;
    const bool told = poll(&readable, 1, 60000) == 1 && read(ready[0], &got, 1) == 1;
    close(ready[0]);
    // SIGKILL cannot be caught, so no destructor cleans up. It is sent before the assertion, so a
    // failure leaves no child behind.
    kill(child, SIGKILL);
    waitpid(child, nullptr, 0);
    ASSERT_TRUE(told && got == 'u') << "the install reached its switch";

    // The scratch file and folder are expected to remain, so they are taken out before the
    // comparison.
    std::map<std::string, std::string> after = installation_.picture();
    std::erase_if(after, [](const auto& entry) { return entry.first.starts_with("lib/quenza/.incoming-") ||
                                                        entry.first.starts_with("lib/quenza/.download-"); });
    EXPECT_EQ(after, installed_) << "the old version whole, beside what the install left";
    EXPECT_EQ(installation_.launch(), "Quenza 1.1.3\n");

    // The next install must not be held up by what the killed one left, and clears it away.
    install(Updater(settings()), offer(release_, settings()));
    EXPECT_EQ(installation_.launch(), "Quenza 1.2.0\n");
    // Both scratch names begin with a dot, so no such entry may remain.
    for (const auto& entry : fs::directory_iterator(installation_.root())) {
        EXPECT_FALSE(entry.path().filename().string().starts_with(".")) << entry.path() << " left over";
    }
}

TEST_F(UpdaterTest, ASecondInstallBeforeTheRestartReplacesTheFirstAndTheNewVersionsStartSettlesIt) {
    const Updater updater(settings());
    install(updater, offer(release_, settings()));
    // The program still counts as 1.1.3, so the same release is offered a second time.
    install(updater, offer(release_, settings()));
    // The folder 1.2.0 was taken by the first install, so the second gets a suffix.
    EXPECT_EQ(linked("current"), "1.2.0+2");
    // Still the version that last ran, not the first install, which was never started.
    EXPECT_EQ(linked("previous"), "1.1.3");
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(installation_.root())) names.insert(entry.path().filename());
    EXPECT_EQ(names, (std::set<std::string>{"1.1.3", "1.2.0+2", "current", "previous"}))
        << "the first install, which never ran, is gone";

    // Stands for a start of 1.1.3, which must not settle anything: the old version is still
    // needed.
    settleInstalledTrees(installation_.program());
    EXPECT_EQ(installation_.launch(), "Quenza 1.2.0\n") << "a start of the old version changes nothing";
    EXPECT_TRUE(fs::exists(installation_.root() / "1.1.3"));
    // A program outside the installation has nothing to settle, and the call must not throw.
    settleInstalledTrees(home_.path() + "/nowhere/bin/quenza");
    // Stands for the first start of the new version, after which the old folder and the link to it
    // are no longer needed.
    settleInstalledTrees((installation_.root() / "1.2.0+2/bin/quenza").string());
    names.clear();
    for (const auto& entry : fs::directory_iterator(installation_.root())) names.insert(entry.path().filename());
    EXPECT_EQ(names, (std::set<std::string>{"1.2.0+2", "current"})) << "once the new version has started";
    EXPECT_EQ(installation_.launch(), "Quenza 1.2.0\n");
}

TEST_F(UpdaterTest, AddressesThatAreNotHttpsAreRefusedWhileInsecureTransportIsOff) {
    UpdaterSettings plain = settings();
    // Nothing has to listen at this address, because the constructor checks the text without
    // connecting.
    plain.endpoints = {"http://127.0.0.1:9/latest.json"};
    EXPECT_THROW(Updater{plain}, std::invalid_argument);
    for (const char* address : {"file:///etc/passwd", "ftp://127.0.0.1/latest.json"}) {
        // Insecure transport adds http and no other scheme, so these two are refused even with it
        // on.
        plain.insecureTransport = true;
        plain.endpoints = {address};
        EXPECT_THROW(Updater{plain}, std::invalid_argument) << address;
    }
    plain.endpoints = {"http://127.0.0.1:9/latest.json"};
    EXPECT_NO_THROW(Updater{plain}) << "allowed only when the configuration asks for it";

    // A package offered over plain HTTP by an https manifest is refused too.
    const nlohmann::json manifest = {
        {"version", "2.0.0"},
        {"platforms", {{"linux-x86_64", {{"url", "http://127.0.0.1:9/quenza"}, {"signature", "x"}}}}}};
    server_.serve("latest.json", manifest.dump());
    // The manifest itself arrives over https; it is the package's address that is refused, as the
    // std::runtime_error of check().
    EXPECT_THROW(Updater(settings()).check(), std::runtime_error);
    // The same refusals through the configuration give an empty optional instead of an exception.
    // The middle block is good and shows that the other two fail for their one difference: the
    // http endpoint, and a key that does not parse.
    EXPECT_FALSE(Updater::fromConfig({{"endpoints", {"http://example.invalid/x"}}, {"pubkey", key_.pubkey()}}));
    EXPECT_TRUE(Updater::fromConfig({{"endpoints", {server_.url("latest.json")}}, {"pubkey", key_.pubkey()}}));
    EXPECT_FALSE(Updater::fromConfig({{"endpoints", {server_.url("latest.json")}}, {"pubkey", "bm90IGEga2V5"}}));
}

TEST_F(UpdaterTest, AnUntrustedServerFailsTheCheck) {
    // The release is newer and correctly signed, so just the certificate stands in the way.
    publish("1.2.0", "p", key_.signatureFile("p"));
    UpdaterSettings untrusted = settings();
    untrusted.caFile.clear();  // the system's trust does not know the test certificate
    // The failed fetch moves on to the next endpoint; there is none, so its error is thrown.
    EXPECT_THROW(Updater(untrusted).check(), std::runtime_error);
}

TEST_F(UpdaterTest, ThePageChecksAndInstallsThroughThePlugin) {
    publish("1.2.0", release_, key_.signatureFile(release_));
    // The router checks commands against the permissions of the main window, so the test also
    // shows that this window may call both commands.
    const window::PermissionAuthority permissions = window::PermissionAuthority::resolve(
        {config::mainWindowPermissions()}, window::shellPermissionCatalogue());
    window::WorkerPool workers(2);
    window::CommandRouter router(permissions, workers);
    // The factory builds an Updater from the test's settings on each call, as the plugin asks for
    // one per command.
    registerUpdaterPlugin([&router](const std::string& key, window::AsyncCommandHandler handler) {
        router.registerPlugin(key, std::move(handler));
    }, [this] { return std::optional<Updater>(Updater(settings())); });
    const auto window = std::make_shared<window::testing::FakeWindow>("main");
    const window::Caller caller{window, true};

    const auto checked = window::testing::call(router, caller, "plugin:updater|check", nlohmann::json::object());
    ASSERT_TRUE(checked.ok) << checked.text;
    const nlohmann::json update = nlohmann::json::parse(checked.text);
    EXPECT_EQ(update["version"], "1.2.0");
    EXPECT_EQ(update["currentVersion"], "1.1.3");
    EXPECT_EQ(update["rawJson"]["notes"], "Fixes");
    // The handle goes back as it came from the first answer, as the page would send it.
    const auto installedAnswer = window::testing::call(router, caller, "plugin:updater|download_and_install",
                                                       {{"onEvent", "__CHANNEL__:7"}, {"rid", update["rid"]}});
    ASSERT_TRUE(installedAnswer.ok) << installedAnswer.text;
    EXPECT_EQ(installation_.launch(), "Quenza 1.2.0\n");
    const auto delivered = window->delivered();
    ASSERT_FALSE(delivered.empty());
    // The 7 in the channel's text is the callback that its messages are addressed to.
    EXPECT_EQ(delivered.front()["callback"], 7);
    EXPECT_EQ(delivered.front()["payload"]["event"], "Started");
    EXPECT_EQ(delivered.back()["payload"]["event"], "Finished");

    // Handles count up from 1 and one check has offered a release, so 999 was not given out.
    const auto unknown = window::testing::call(router, caller, "plugin:updater|download_and_install",
                                               {{"onEvent", "__CHANNEL__:7"}, {"rid", 999}});
    EXPECT_FALSE(unknown.ok);
    publish("1.1.3", "p", key_.signatureFile("p"));
    // The republished manifest names the running version, so there is no update and the answer is
    // null, not an error.
    EXPECT_EQ(window::testing::call(router, caller, "plugin:updater|check", nlohmann::json::object()).text, "null");
}

TEST(VersionOrder, NewerByNumbersThenByPreRelease) {
    // Each row differs in one place that decides. "1.2.0" beats "1.1.9" although its patch is
    // lower, and "v1.10.0" beats "1.9.0" because 10 and 9 are compared as numbers; as text the
    // order would be the other way round.
    const std::tuple<const char*, const char*, bool> cases[] = {
        {"1.1.4", "1.1.3", true},        {"1.2.0", "1.1.9", true},       {"2.0.0", "1.9.9", true},
        {"1.1.3", "1.1.3", false},       {"1.1.2", "1.1.3", false},      {"1.1.3", "1.1.3-rc.1", true},
        {"1.1.3-rc.2", "1.1.3-rc.1", true}, {"1.1.3-rc.10", "1.1.3-rc.9", true}, {"1.1.3-rc.1", "1.1.3", false},
        {"v1.10.0", "1.9.0", true},
    };
    for (const auto& [candidate, current, newer] : cases) {
        EXPECT_EQ(isNewerVersion(candidate, current), newer) << candidate << " vs " << current;
    }
}

}  // namespace
}  // namespace quenza::updater
