// The updater against a loopback HTTPS server (openssl s_server with a
// certificate made for this test and trusted only by it) and a signing key
// pair made by the test.
#include "src/updater/updater.hpp"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sodium.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include "src/updater/updater_plugin.hpp"
#include "src/window/command_router.hpp"
#include "src/window/testing/fake_window.hpp"
#include "src/window/testing/loopback_port.hpp"
#include "src/window/testing/temporary_home.hpp"

extern char** environ;

namespace quenza::updater {
namespace {

namespace fs = std::filesystem;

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
        keyId.resize(8);
        randombytes_buf(keyId.data(), keyId.size());
    }
    std::string sign(const std::string& message) const {
        std::string signature(crypto_sign_BYTES, '\0');
        crypto_sign_detached(reinterpret_cast<unsigned char*>(signature.data()), nullptr,
                             reinterpret_cast<const unsigned char*>(message.data()), message.size(), secretKey);
        return signature;
    }
    // The configuration's form: base64 of the whole public-key file.
    std::string pubkey() const {
        const std::string raw = "Ed" + keyId + std::string(reinterpret_cast<const char*>(publicKey), sizeof publicKey);
        return base64("untrusted comment: minisign public key\n" + base64(raw) + "\n");
    }
    // The manifest's form: base64 of the whole signature file ("ED": prehashed),
    // whose trusted comment names the release and its file.
    std::string signatureFile(const std::string& package, const std::string& version = "1.2.0") const {
        return signatureWithComment(package, "timestamp:1700000000\tfile:quenza-" + version + "\tversion:" + version);
    }
    std::string signatureWithComment(const std::string& package, const std::string& comment) const {
        unsigned char hash[crypto_generichash_BYTES_MAX];
        crypto_generichash(hash, sizeof hash, reinterpret_cast<const unsigned char*>(package.data()), package.size(),
                           nullptr, 0);
        const std::string signature = sign(std::string(reinterpret_cast<const char*>(hash), sizeof hash));
        const std::string global = sign(signature + comment);
        return base64("untrusted comment: signature from minisign secret key\n" + base64("ED" + keyId + signature) +
                      "\ntrusted comment: " + comment + "\n" + base64(global) + "\n");
    }
};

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

int runQuietly(std::vector<std::string> command, const std::string& folder = "") {
    std::vector<char*> argv;
    for (std::string& part : command) argv.push_back(part.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    if (!folder.empty()) posix_spawn_file_actions_addchdir_np(&actions, folder.c_str());
    pid_t pid = 0;
    const int spawned = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    return spawned == 0 ? pid : -1;
}

// openssl s_server -HTTP serves each file as a complete HTTP response.
class LoopbackHttpsServer {
public:
    explicit LoopbackHttpsServer(const fs::path& folder) : folder_(folder), www_(folder / "www") {
        fs::create_directories(www_);
        const int made = runQuietly({"openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt",
                                     "ec_paramgen_curve:prime256v1", "-nodes", "-days", "1", "-subj", "/CN=localhost",
                                     "-addext", "subjectAltName=IP:127.0.0.1,DNS:localhost", "-keyout",
                                     (folder / "key.pem").string(), "-out", caFile()});
        if (made > 0) waitpid(made, nullptr, 0);
        port_ = window::testing::freeLoopbackPort();
        pid_ = runQuietly({"openssl", "s_server", "-quiet", "-HTTP", "-accept", "127.0.0.1:" + std::to_string(port_),
                           "-cert", caFile(), "-key", (folder / "key.pem").string()},
                          www_.string());
        for (int i = 0; i < 100 && !accepts(port_); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    ~LoopbackHttpsServer() {
        if (pid_ > 0) {
            kill(pid_, SIGTERM);
            waitpid(pid_, nullptr, 0);
        }
    }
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
    int pid_ = -1;
};

class UpdaterTest : public ::testing::Test {
protected:
    UpdaterTest() {
        EXPECT_GE(sodium_init(), 0);
        installed_ = home_.path() + "/installed/quenza";
        fs::create_directories(fs::path(installed_).parent_path());
        std::ofstream(installed_) << "old program";
        fs::permissions(installed_, fs::perms::owner_all | fs::perms::group_read | fs::perms::others_read);
    }
    UpdaterSettings settings() const {
        UpdaterSettings s;
        s.endpoints = {server_.url("latest.json")};
        s.pubkey = key_.pubkey();
        s.caFile = server_.caFile();
        s.currentVersion = "1.1.3";
        s.installPath = installed_;
        return s;
    }
    void publish(const std::string& version, const std::string& package, const std::string& signature) {
        server_.serve("quenza-" + version, package);
        const nlohmann::json manifest = {
            {"version", version},
            {"notes", "Fixes"},
            {"pub_date", "2026-12-01T00:00:00Z"},
            {"platforms", {{"linux-x86_64", {{"url", server_.url("quenza-" + version)}, {"signature", signature}}}}}};
        server_.serve("latest.json", manifest.dump());
    }
    // The install's refusal text; empty, and a failure, when it installed.
    static std::string refusal(const Updater& updater, const Update& update) {
        try {
            updater.downloadAndInstall(update, [](const nlohmann::json&) {});
        } catch (const std::runtime_error& error) {
            return error.what();
        }
        ADD_FAILURE() << "installed";
        return {};
    }
    std::string installed() const {
        std::ifstream in(installed_, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }

    window::testing::TemporaryHome home_{"updater"};
    LoopbackHttpsServer server_{home_.path()};
    SigningKey key_;
    std::string installed_;
};

TEST_F(UpdaterTest, ANewerSignedReleaseIsOfferedDownloadedWithProgressAndInstalled) {
    const std::string package(300000, 'Q');
    publish("1.2.0", package, key_.signatureFile(package));
    const Updater updater(settings());
    const auto update = updater.check();
    ASSERT_TRUE(update.has_value());
    EXPECT_EQ(update->version, "1.2.0");
    EXPECT_EQ(update->currentVersion, "1.1.3");
    EXPECT_EQ(update->body, "Fixes");

    std::vector<nlohmann::json> messages;
    updater.downloadAndInstall(*update, [&](const nlohmann::json& message) { messages.push_back(message); });
    EXPECT_EQ(installed(), package);
    EXPECT_TRUE((fs::status(installed_).permissions() & fs::perms::owner_exec) != fs::perms::none)
        << "the program stays executable";
    ASSERT_GE(messages.size(), 3u);
    EXPECT_EQ(messages.front(), nlohmann::json::parse(R"({"event":"Started","data":{"contentLength":300000}})"));
    EXPECT_EQ(messages.back(), nlohmann::json::parse(R"({"event":"Finished"})"));
    std::size_t received = 0;
    for (std::size_t i = 1; i + 1 < messages.size(); ++i) {
        EXPECT_EQ(messages[i]["event"], "Progress");
        received += messages[i]["data"]["chunkLength"].get<std::size_t>();
    }
    EXPECT_EQ(received, package.size());
}

TEST_F(UpdaterTest, NoUpdateWhenTheReleaseIsNotNewer) {
    for (const char* version : {"1.1.3", "1.0.9", "v1.1.3", "1.1.3-rc.1"}) {
        publish(version, "p", key_.signatureFile("p"));
        EXPECT_FALSE(Updater(settings()).check().has_value()) << version;
    }
}

TEST_F(UpdaterTest, ABadSignatureIsRefusedAndNothingIsWritten) {
    const std::string package = "new program";
    const SigningKey stranger;
    const std::pair<std::string, std::string> signatures[] = {
        {"signed by another key", stranger.signatureFile(package)},
        {"signature of other bytes", key_.signatureFile("other bytes")},
        {"not a signature", base64("garbage")},
    };
    for (const auto& [what, signature] : signatures) {
        publish("1.2.0", package, signature);
        const Updater updater(settings());
        const auto update = updater.check();
        ASSERT_TRUE(update.has_value());
        EXPECT_THROW(updater.downloadAndInstall(*update, [](const nlohmann::json&) {}), std::runtime_error) << what;
        EXPECT_EQ(installed(), "old program") << what;
        for (const auto& entry : fs::directory_iterator(fs::path(installed_).parent_path())) {
            EXPECT_EQ(entry.path().filename(), "quenza") << "no temporary file: " << what;
        }
    }
}

TEST_F(UpdaterTest, APackageWhoseSignedReleaseIsNotTheOfferedNewerOneIsRefused) {
    const std::string package = "an older program";
    struct Case {
        const char* name;
        std::string offered;
        std::string comment;
        const char* refusal;
    };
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
        EXPECT_EQ(refusal(updater, *update), std::string("Refused the update: ") + c.refusal);
        EXPECT_EQ(installed(), "old program");
    }
    // Signed as older than the running program, offered as what it is signed as:
    // the check offers nothing, and an install of it is refused all the same.
    UpdaterSettings older = settings();
    older.currentVersion = "1.3.0";
    publish("1.2.0", package, key_.signatureFile(package, "1.2.0"));
    const auto offered = Updater(settings()).check();
    ASSERT_TRUE(offered.has_value());
    Update stale = *offered;
    stale.currentVersion = "1.3.0";
    EXPECT_EQ(refusal(Updater(older), stale),
              "Refused the update: the signed version 1.2.0 is not newer than the running version 1.3.0");
    EXPECT_EQ(installed(), "old program");
}

TEST_F(UpdaterTest, APackageLargerThanTheLimitIsRefusedAndNothingIsWritten) {
    const std::string package(300000, 'Q');
    publish("1.2.0", package, key_.signatureFile(package));
    UpdaterSettings limited = settings();
    limited.maxPackageBytes = 299999;
    const Updater updater(limited);
    const auto update = updater.check();
    ASSERT_TRUE(update.has_value());
    const std::string refused = refusal(updater, *update);
    EXPECT_NE(refused.find("larger than 299999 bytes"), std::string::npos) << refused;
    EXPECT_EQ(installed(), "old program");
    for (const auto& entry : fs::directory_iterator(fs::path(installed_).parent_path())) {
        EXPECT_EQ(entry.path().filename(), "quenza") << "no partial download is left";
    }
    limited.maxPackageBytes = package.size();
    Updater(limited).downloadAndInstall(*update, [](const nlohmann::json&) {});
    EXPECT_EQ(installed(), package) << "a package of exactly the limit installs";
}

TEST_F(UpdaterTest, AddressesThatAreNotHttpsAreRefusedWhileInsecureTransportIsOff) {
    UpdaterSettings plain = settings();
    plain.endpoints = {"http://127.0.0.1:9/latest.json"};
    EXPECT_THROW(Updater{plain}, std::invalid_argument);
    for (const char* address : {"file:///etc/passwd", "ftp://127.0.0.1/latest.json"}) {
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
    EXPECT_THROW(Updater(settings()).check(), std::runtime_error);
    EXPECT_FALSE(Updater::fromConfig({{"endpoints", {"http://example.invalid/x"}}, {"pubkey", key_.pubkey()}}));
    EXPECT_TRUE(Updater::fromConfig({{"endpoints", {server_.url("latest.json")}}, {"pubkey", key_.pubkey()}}));
    EXPECT_FALSE(Updater::fromConfig({{"endpoints", {server_.url("latest.json")}}, {"pubkey", "bm90IGEga2V5"}}));
}

TEST_F(UpdaterTest, AnUntrustedServerFailsTheCheck) {
    publish("1.2.0", "p", key_.signatureFile("p"));
    UpdaterSettings untrusted = settings();
    untrusted.caFile.clear();  // the system's trust does not know the test certificate
    EXPECT_THROW(Updater(untrusted).check(), std::runtime_error);
}

TEST_F(UpdaterTest, ThePageChecksAndInstallsThroughThePlugin) {
    const std::string package = "plugin program";
    publish("1.2.0", package, key_.signatureFile(package));
    const window::PermissionAuthority permissions = window::PermissionAuthority::resolve(
        {config::mainWindowPermissions()}, window::shellPermissionCatalogue());
    window::WorkerPool workers(2);
    window::CommandRouter router(permissions, workers);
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
    const auto installedAnswer = window::testing::call(router, caller, "plugin:updater|download_and_install",
                                                       {{"onEvent", "__CHANNEL__:7"}, {"rid", update["rid"]}});
    ASSERT_TRUE(installedAnswer.ok) << installedAnswer.text;
    EXPECT_EQ(installed(), package);
    const auto delivered = window->delivered();
    ASSERT_FALSE(delivered.empty());
    EXPECT_EQ(delivered.front()["callback"], 7);
    EXPECT_EQ(delivered.front()["payload"]["event"], "Started");
    EXPECT_EQ(delivered.back()["payload"]["event"], "Finished");

    const auto unknown = window::testing::call(router, caller, "plugin:updater|download_and_install",
                                               {{"onEvent", "__CHANNEL__:7"}, {"rid", 999}});
    EXPECT_FALSE(unknown.ok);
    publish("1.1.3", "p", key_.signatureFile("p"));
    EXPECT_EQ(window::testing::call(router, caller, "plugin:updater|check", nlohmann::json::object()).text, "null");
}

TEST(VersionOrder, NewerByNumbersThenByPreRelease) {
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
