/*
 * Finds a newer release in a JSON manifest fetched with curl and installs its package beside the
 * running version. check() turns a manifest into an Update, and downloadAndInstall() takes that
 * Update through download, signature check, unpacking, a run of the new program and the switch, in
 * that order, since each step relies on what the earlier ones established. Both go through
 * fetch(), which shares a Transfer with the receive() callback. Failures travel as exceptions, and
 * the scratch file and folder remove themselves while the stack unwinds.
 */
#include "src/updater/updater.hpp"

#include <curl/curl.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <map>
#include <stdexcept>

#include "config/app_identity.hpp"
#include "config/application_config.hpp"
#include "src/updater/installed_trees.hpp"
#include "src/updater/package_unpack.hpp"
#include "src/updater/tree_check.hpp"
#include "src/window/program_path.hpp"

namespace quenza::updater {
namespace {

constexpr long CONNECT_TIMEOUT_S = 10;
constexpr long MANIFEST_TIMEOUT_S = 30;
// CURLOPT_TIMEOUT bounds the whole transfer, so a package at the default limit of 512 MiB has to
// arrive at about 0.85 MiB/s to finish in time.
constexpr long PACKAGE_TIMEOUT_S = 600;
// The manifest is held in memory and parsed whole, hence a far smaller limit than the package's.
constexpr std::size_t MAX_MANIFEST_BYTES = 1024 * 1024;

// State of one fetch(), living on its stack while curl runs. curl sees just a failed write when
// receive() stops a transfer, so the two flags keep the real reason for the error text.
struct Transfer {
    std::string body;
    int sink = -1;  // a file the body goes to instead of `body`
    std::uint64_t received = 0;
    bool overLimit = false;
    bool sinkFailed = false;
    std::uint64_t limit = UINT64_MAX;
    CURL* curl = nullptr;
    const ProgressSink* progress = nullptr;
    bool started = false;
};

// Sends "Started" once per transfer. curl answers -1 when the server declared no length, and the
// message then carries null.
void reportStart(Transfer& transfer) {
    if (transfer.started || transfer.progress == nullptr) return;
    transfer.started = true;
    curl_off_t length = -1;
    curl_easy_getinfo(transfer.curl, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length);
    (*transfer.progress)({{"event", "Started"},
                          {"data", {{"contentLength", length >= 0 ? nlohmann::json(length) : nlohmann::json(nullptr)}}}});
}

// curl's write callback: returning another count than it was given makes curl abort the transfer.
std::size_t receive(char* data, std::size_t size, std::size_t count, void* context) {
    auto& transfer = *static_cast<Transfer*>(context);
    const std::size_t bytes = size * count;
    // Tested before anything is stored, so the sink never holds more than the limit. The
    // comparison lets a body of exactly `limit` bytes through.
    if (transfer.received + bytes > transfer.limit) {
        transfer.overLimit = true;
        return 0;
    }
    reportStart(transfer);
    if (transfer.sink < 0) {
        transfer.body.append(data, bytes);
    } else {
        // write() may take part of the buffer or be interrupted by a signal, so it is repeated
        // from the first byte not yet written.
        for (std::size_t written = 0; written < bytes;) {
            const ssize_t put = write(transfer.sink, data + written, bytes - written);
            if (put < 0 && errno == EINTR) continue;
            if (put <= 0) {
                transfer.sinkFailed = true;
                return 0;
            }
            written += static_cast<std::size_t>(put);
        }
    }
    transfer.received += bytes;
    if (transfer.progress != nullptr) (*transfer.progress)({{"event", "Progress"}, {"data", {{"chunkLength", bytes}}}});
    return bytes;
}

// The body, or nothing of it when `sink` names a file it is written to.
std::string fetch(const std::string& address, const UpdaterSettings& settings, long timeout, std::uint64_t limit,
                  const ProgressSink* progress, int sink = -1) {
    // A function-local static is initialised once even when several threads arrive together. Its
    // result is kept, so a failed initialisation fails every later fetch too.
    static const bool initialised = curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK;
    if (!initialised) throw std::runtime_error("the HTTP client could not be initialised");
    CURL* curl = curl_easy_init();
    if (curl == nullptr) throw std::runtime_error("the HTTP client could not be initialised");
    Transfer transfer;
    transfer.limit = limit;
    transfer.sink = sink;
    transfer.curl = curl;
    transfer.progress = progress;
    // Applied to redirects as well, because requireAllowedAddress() sees just the first address
    // and a server could otherwise redirect from https to another scheme.
    const char* schemes = settings.insecureTransport ? "https,http" : "https";
    curl_easy_setopt(curl, CURLOPT_URL, address.c_str());
    curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, schemes);
    curl_easy_setopt(curl, CURLOPT_REDIR_PROTOCOLS_STR, schemes);
    curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(curl, CURLOPT_MAXREDIRS, 5L);
    // Makes a status of 400 or above an error; without it the server's error page would be taken
    // for a manifest or a package.
    curl_easy_setopt(curl, CURLOPT_FAILONERROR, 1L);
    // Keeps curl from using signals for its timeouts, which would disturb a program with several
    // threads.
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT, CONNECT_TIMEOUT_S);
    curl_easy_setopt(curl, CURLOPT_TIMEOUT, timeout);
    curl_easy_setopt(curl, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(curl, CURLOPT_SSL_VERIFYHOST, 2L);
    if (!settings.caFile.empty()) curl_easy_setopt(curl, CURLOPT_CAINFO, settings.caFile.c_str());
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, receive);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &transfer);
    // A declared length past the limit is refused before the body comes.
    curl_easy_setopt(curl, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(std::min<std::uint64_t>(limit, INT64_MAX)));
    const CURLcode result = curl_easy_perform(curl);
    // An empty body never reaches receive(), so "Started" is sent from here. This has to come
    // before the cleanup, since the length is read from the handle.
    if (result == CURLE_OK) reportStart(transfer);
    curl_easy_cleanup(curl);
    // The limit is hit in two ways with one text: curl refuses a declared length, or receive()
    // counts too many bytes when none was declared.
    if (transfer.overLimit || result == CURLE_FILESIZE_EXCEEDED) {
        throw std::runtime_error("Failed to fetch " + address + ": larger than " + std::to_string(limit) + " bytes");
    }
    if (transfer.sinkFailed) throw std::runtime_error("Failed to fetch " + address + ": " + std::strerror(errno));
    if (result != CURLE_OK) {
        throw std::runtime_error("Failed to fetch " + address + ": " + curl_easy_strerror(result));
    }
    return std::move(transfer.body);
}

// A missing member and a JSON null are treated alike: an error when required, otherwise an empty
// text. A value of another type is an error in both cases.
std::string textMember(const nlohmann::json& object, const char* key, bool required) {
    const auto found = object.find(key);
    if (found == object.end() || found->is_null()) {
        if (required) throw std::runtime_error(std::string("the release manifest has no \"") + key + "\"");
        return {};
    }
    if (!found->is_string()) throw std::runtime_error(std::string("the release manifest's \"") + key + "\" is not a text");
    return found->get<std::string>();
}

std::string withoutLeadingV(std::string version) {
    if (!version.empty() && (version.front() == 'v' || version.front() == 'V')) version.erase(0, 1);
    return version;
}

// Orders two pre-release parts by the rules of semantic versioning, comparing the identifiers
// between dots from left to right; i and j are where the current ones begin. Negative means `a` is
// older.
int comparePreRelease(const std::string& a, const std::string& b) {
    if (a == b) return 0;
    if (a.empty()) return 1;  // a release is newer than its pre-releases
    if (b.empty()) return -1;
    std::size_t i = 0;
    std::size_t j = 0;
    while (i <= a.size() && j <= b.size()) {
        const std::size_t ei = std::min(a.find('.', i), a.size());
        const std::size_t ej = std::min(b.find('.', j), b.size());
        const std::string pa = a.substr(i, ei - i);
        const std::string pb = b.substr(j, ej - j);
        const bool na = !pa.empty() && pa.find_first_not_of("0123456789") == std::string::npos;
        const bool nb = !pb.empty() && pb.find_first_not_of("0123456789") == std::string::npos;
        if (pa != pb) {
            // Numbers are compared by length and then as text, which needs no conversion and so
            // cannot overflow. For "rc.10" and "rc.9" the first identifiers match, then "10" is
            // longer than "9" and wins. This counts on numbers without leading zeros.
            if (na && nb) return pa.size() != pb.size() ? (pa.size() < pb.size() ? -1 : 1) : (pa < pb ? -1 : 1);
            // A numeric identifier is older than one with letters.
            if (na != nb) return na ? -1 : 1;
            return pa < pb ? -1 : 1;
        }
        // When one side runs out after equal identifiers, the shorter one is older: "rc" comes
        // before "rc.1".
        if (ei == a.size() || ej == b.size()) return ei == a.size() && ej == b.size() ? 0 : (ei == a.size() ? -1 : 1);
        i = ei + 1;
        j = ej + 1;
    }
    return 0;
}

// The "name:value" fields of a trusted comment, separated by tabs.
std::map<std::string, std::string> commentFields(const std::string& comment) {
    std::map<std::string, std::string> fields;
    std::size_t start = 0;
    // The bound includes size() so that the last field, which no tab ends, is handled like the
    // others; `start` then becomes size() + 1 and ends the loop.
    while (start <= comment.size()) {
        const std::size_t end = std::min(comment.find('\t', start), comment.size());
        const std::string field = comment.substr(start, end - start);
        // Split at the first colon, so a value may contain more of them. A field without a colon
        // is skipped, and emplace keeps the first of two fields with one name.
        if (const std::size_t colon = field.find(':'); colon != std::string::npos) {
            fields.emplace(field.substr(0, colon), field.substr(colon + 1));
        }
        start = end + 1;
    }
    return fields;
}

std::string lastPathSegment(const std::string& url) {
    const std::string path = url.substr(0, url.find_first_of("?#"));
    return path.substr(path.rfind('/') + 1);
}

// The manifest is not signed, the trusted comment is: the release it names
// must be the one offered, and newer than this program, or an old signed
// package could be offered under a new version.
void requireSignedRelease(const std::string& comment, const Update& update) {
    const auto fields = commentFields(comment);
    const auto version = fields.find("version");
    if (version == fields.end()) throw std::runtime_error("Refused the update: its signature names no version");
    const std::string signedVersion = withoutLeadingV(version->second);
    // Compared as text, not by version order. check() has already removed a leading "v" from the
    // offered version, so the signed one loses it as well.
    if (signedVersion != update.version) {
        throw std::runtime_error("Refused the update: the signed version " + signedVersion +
                                 " is not the offered version " + update.version);
    }
    bool newer = false;
    try {
        newer = isNewerVersion(signedVersion, update.currentVersion);
    } catch (const std::invalid_argument&) {
        // A version that cannot be ordered counts as not newer, so it ends in the refusal below.
        newer = false;
    }
    if (!newer) {
        throw std::runtime_error("Refused the update: the signed version " + signedVersion +
                                 " is not newer than the running version " + update.currentVersion);
    }
    // The file name is optional in the signed comment, but one that is present must match the
    // address.
    const auto file = fields.find("file");
    if (file != fields.end() && file->second != lastPathSegment(update.url)) {
        throw std::runtime_error("Refused the update: the signature is for the file " + file->second + ", not " +
                                 lastPathSegment(update.url));
    }
}

// A download or an unpacked folder in the installation's folder: removed
// unless kept. One thread uses it.
class ScratchFile {
public:
    explicit ScratchFile(const std::filesystem::path& root) : path_((root / ".download-XXXXXX").string()) {
        // mkostemp replaces the X's in path_ itself, so path_ afterwards names the real file.
        // O_CLOEXEC keeps the descriptor out of programs started during the install.
        fd_ = mkostemp(path_.data(), O_CLOEXEC);
        if (fd_ < 0) throw std::runtime_error("Failed to install the update at " + root.string() + ": " + std::strerror(errno));
    }
    ~ScratchFile() {
        close(fd_);
        unlink(path_.c_str());
    }
    ScratchFile(const ScratchFile&) = delete;
    ScratchFile& operator=(const ScratchFile&) = delete;

    int fd() const { return fd_; }

private:
    std::string path_;
    int fd_ = -1;
};

// Holds the unpacked tree until the switch; keep() gives up the removal once the tree belongs to
// the installation.
class ScratchFolder {
public:
    explicit ScratchFolder(const std::filesystem::path& root) {
        std::string pattern = (root / ".incoming-XXXXXX").string();
        if (mkdtemp(pattern.data()) == nullptr) {
            throw std::runtime_error("Failed to install the update at " + root.string() + ": " + std::strerror(errno));
        }
        path_ = pattern;
    }
    ~ScratchFolder() {
        // A destructor may run during an exception, so a failed removal is ignored instead of
        // thrown.
        std::error_code ignored;
        if (!kept_) std::filesystem::remove_all(path_, ignored);
    }
    ScratchFolder(const ScratchFolder&) = delete;
    ScratchFolder& operator=(const ScratchFolder&) = delete;

    const std::filesystem::path& path() const { return path_; }
    void keep() { kept_ = true; }

private:
    std::filesystem::path path_;
    bool kept_ = false;
};

}  // namespace

// Equal versions are not newer. A text that does not parse leaves as std::invalid_argument, which
// the callers here handle.
bool isNewerVersion(const std::string& candidate, const std::string& current) {
    const config::SemanticVersion a = config::parseSemanticVersion(withoutLeadingV(candidate));
    const config::SemanticVersion b = config::parseSemanticVersion(withoutLeadingV(current));
    if (a.major != b.major) return a.major > b.major;
    if (a.minor != b.minor) return a.minor > b.minor;
    if (a.patch != b.patch) return a.patch > b.patch;
    return comparePreRelease(a.preRelease, b.preRelease) > 0;
}

Updater::Updater(UpdaterSettings settings) : settings_(std::move(settings)) {
    if (settings_.endpoints.empty()) throw std::invalid_argument("the updater has no endpoint");
    // Reads insecureTransport from settings_, so the settings must already be stored.
    for (const std::string& endpoint : settings_.endpoints) requireAllowedAddress(endpoint);
    key_ = parsePublicKey(settings_.pubkey);
    if (settings_.currentVersion.empty()) settings_.currentVersion = std::string(app::VERSION);
}

// The constructor's refusals and JSON members of the wrong type both end in the catch, so a caller
// cannot tell them from a block that is no object.
std::optional<Updater> Updater::fromConfig(const nlohmann::json& block, std::string caFile) {
    try {
        if (!block.is_object()) return std::nullopt;
        UpdaterSettings settings;
        for (const nlohmann::json& endpoint : block.value("endpoints", nlohmann::json::array())) {
            settings.endpoints.push_back(endpoint.get<std::string>());
        }
        settings.pubkey = block.value("pubkey", "");
        settings.insecureTransport = block.value("dangerousInsecureTransportProtocol", false);
        settings.caFile = std::move(caFile);
        return Updater(std::move(settings));
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

void Updater::requireAllowedAddress(const std::string& address) const {
    if (address.starts_with("https://")) return;
    if (settings_.insecureTransport && address.starts_with("http://")) return;
    throw std::invalid_argument("The updater refuses the address " + address +
                                ": only https is allowed while insecure transport is off");
}

// Endpoints are tried in order, and just a failed fetch moves on to the next. The first one that
// answers decides, even when its manifest is broken or offers nothing newer.
std::optional<Update> Updater::check() const {
    std::string lastError = "no endpoint answered";
    for (const std::string& endpoint : settings_.endpoints) {
        std::string text;
        try {
            text = fetch(endpoint, settings_, MANIFEST_TIMEOUT_S, MAX_MANIFEST_BYTES, nullptr);
        } catch (const std::exception& error) {
            lastError = error.what();
            continue;
        }
        // With exceptions off, a parse error gives a discarded value, which is not an object and
        // so is refused by the next line.
        const nlohmann::json manifest = nlohmann::json::parse(text, nullptr, false);
        if (!manifest.is_object()) throw std::runtime_error("the release manifest is not a JSON object");
        Update update;
        update.currentVersion = settings_.currentVersion;
        update.version = withoutLeadingV(textMember(manifest, "version", true));
        update.date = textMember(manifest, "pub_date", false);
        update.body = textMember(manifest, "notes", false);
        update.rawJson = manifest;
        try {
            // Tested before the platforms, so a release that is not newer needs no entry for this
            // target.
            if (!isNewerVersion(update.version, settings_.currentVersion)) return std::nullopt;
        } catch (const std::invalid_argument& error) {
            throw std::runtime_error(std::string("the release manifest's version is not valid: ") + error.what());
        }
        const auto platforms = manifest.find("platforms");
        if (platforms == manifest.end() || !platforms->is_object() || !platforms->contains(settings_.target) ||
            !(*platforms)[settings_.target].is_object()) {
            throw std::runtime_error("the release manifest offers nothing for " + settings_.target);
        }
        const nlohmann::json& platform = (*platforms)[settings_.target];
        update.url = textMember(platform, "url", true);
        update.signature = textMember(platform, "signature", true);
        // Turns the refusal into the std::runtime_error that check() promises its callers.
        try {
            requireAllowedAddress(update.url);
        } catch (const std::invalid_argument& error) {
            throw std::runtime_error(error.what());
        }
        return update;
    }
    throw std::runtime_error(lastError);
}

void Updater::downloadAndInstall(const Update& update, const ProgressSink& progress) const {
    try {
        // Repeated here because the Update comes from the caller and need not be fresh from
        // check().
        requireAllowedAddress(update.url);
    } catch (const std::invalid_argument& error) {
        throw std::runtime_error(error.what());
    }
    // The program's file as found at start: its folder is the running
    // version's, whatever `current` names by now.
    const std::string program = settings_.installPath.empty() ? window::programPath() : settings_.installPath;
    if (program.empty()) throw std::runtime_error("the installed program cannot be found");
    const std::optional<InstalledTrees> trees = installedTrees(program);
    if (!trees) throw std::runtime_error(notInstalledText(program));
    // The version becomes part of a path below, so it is checked before the first use and before
    // the download.
    requireFolderName(update.version);
    // Declared before the scratch objects, so it is released after they have cleaned up.
    const TreesLock lock(trees->root);
    removeLeftovers(*trees);
    // Streamed to a file, so memory stays small; in the installation's
    // folder, so the unpacked folder is renamed into place on one file system.
    const ScratchFile package(trees->root);
    fetch(update.url, settings_, PACKAGE_TIMEOUT_S, settings_.maxPackageBytes, &progress, package.fd());
    // Ends the download, not the install: the package can still be refused after this message.
    progress({{"event", "Finished"}});
    // The comment is read from the verified signature, so its version and file can be relied on.
    // Nothing is unpacked before both checks pass.
    requireSignedRelease(verifyFileSignature(key_, update.signature, package.fd()), update);
    ScratchFolder unpacked(trees->root);
    if (unpackFolder(package.fd(), packagedTreeFolder(update.version), unpacked.path().string(),
                     settings_.maxUnpackedBytes) == 0) {
        throw std::runtime_error("Refused the update: the package holds no " + packagedTreeFolder(update.version));
    }
    // Runs the unpacked program, which is why it has to follow the signature check.
    requireApplicationOf(unpacked.path(), update.version);
    if (settings_.beforeSwitch) settings_.beforeSwitch(unpacked.path().string());
    const std::filesystem::path installed = switchTo(*trees, unpacked.path(), update.version);
    // Comes after switchTo(), so a switch that throws still has its folder removed.
    unpacked.keep();
    // With an explicit installPath the restart target of this process is left alone.
    if (settings_.installPath.empty()) window::setRestartProgram((installed / TREE_PROGRAM).string());
}

}  // namespace quenza::updater
