// Build step: turns a built web interface folder into an asset table. Writes
// <out>.bin (every file Brotli-compressed, back to back) and <out>.cpp (the
// table of paths and offsets into that blob, pulled in with .incbin, plus the
// CSP hash source of every script).
//
// usage: asset_table_generator <dist folder> <out base path> <C++ symbol>

#include <sodium.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <brotli/encode.h>

namespace fs = std::filesystem;

namespace {

struct File {
    std::string path;  // "/assets/x.js"
    std::string bytes;
};

std::string readFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream content;
    content << in.rdbuf();
    if (!in.good() && !in.eof()) {
        throw std::runtime_error("cannot read " + path.string());
    }
    return content.str();
}

bool isTextFile(const std::string& path) {
    for (const char* extension : {".html", ".js", ".mjs", ".css", ".svg", ".json", ".txt", ".map"}) {
        if (path.ends_with(extension)) return true;
    }
    return false;
}

std::string compress(const File& file) {
    std::string out(BrotliEncoderMaxCompressedSize(file.bytes.size()) + 16, '\0');
    std::size_t size = out.size();
    const BrotliEncoderMode mode = isTextFile(file.path) ? BROTLI_MODE_TEXT : BROTLI_MODE_GENERIC;
    if (!BrotliEncoderCompress(BROTLI_MAX_QUALITY, BROTLI_DEFAULT_WINDOW, mode, file.bytes.size(),
                               reinterpret_cast<const std::uint8_t*>(file.bytes.data()), &size,
                               reinterpret_cast<std::uint8_t*>(out.data()))) {
        throw std::runtime_error("brotli failed on " + file.path);
    }
    out.resize(size);
    return out;
}

std::string hashSource(const std::string& bytes) {
    unsigned char digest[crypto_hash_sha256_BYTES];
    crypto_hash_sha256(digest, reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
    char base64[sodium_base64_ENCODED_LEN(crypto_hash_sha256_BYTES, sodium_base64_VARIANT_ORIGINAL)];
    sodium_bin2base64(base64, sizeof base64, digest, sizeof digest, sodium_base64_VARIANT_ORIGINAL);
    return "'sha256-" + std::string(base64) + "'";
}

// Scripts in the order the entry document names them, then the rest (the
// chunks loaded later) in path order.
std::vector<const File*> scriptsInOrder(const std::vector<File>& files) {
    std::vector<const File*> ordered;
    std::set<std::string> taken;
    const auto entry = std::find_if(files.begin(), files.end(), [](const File& f) { return f.path == "/index.html"; });
    if (entry != files.end()) {
        const std::regex source(R"(<script[^>]*\ssrc=["']([^"']+)["'])", std::regex::icase);
        for (auto it = std::sregex_iterator(entry->bytes.begin(), entry->bytes.end(), source);
             it != std::sregex_iterator(); ++it) {
            std::string named = (*it)[1].str();
            if (named.starts_with("./")) named.erase(0, 1);
            if (!named.starts_with("/")) named.insert(0, "/");
            const auto file = std::find_if(files.begin(), files.end(), [&](const File& f) { return f.path == named; });
            if (file != files.end() && taken.insert(named).second) ordered.push_back(&*file);
        }
    }
    for (const File& file : files) {
        if ((file.path.ends_with(".js") || file.path.ends_with(".mjs")) && taken.insert(file.path).second) {
            ordered.push_back(&file);
        }
    }
    return ordered;
}

std::string cString(const std::string& text) {
    std::string out = "\"";
    for (const unsigned char c : text) {
        if (c == '"' || c == '\\') {
            out += '\\';
            out += static_cast<char>(c);
        } else if (c < 0x20 || c >= 0x7f) {
            char escaped[8];
            std::snprintf(escaped, sizeof escaped, "\\%03o", c);
            out += escaped;
        } else {
            out += static_cast<char>(c);
        }
    }
    return out + "\"";
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 4) {
        std::cerr << "usage: asset_table_generator <dist folder> <out base path> <C++ symbol>\n";
        return 2;
    }
    if (sodium_init() < 0) {
        std::cerr << "libsodium failed to initialise\n";
        return 1;
    }
    const fs::path dist = argv[1];
    const std::string outBase = argv[2];
    const std::string symbol = argv[3];
    try {
        if (!fs::is_directory(dist)) {
            throw std::runtime_error("no such folder: " + dist.string());
        }
        std::vector<File> files;
        for (const auto& item : fs::recursive_directory_iterator(dist)) {
            if (item.is_regular_file()) {
                files.push_back({"/" + fs::relative(item.path(), dist).generic_string(), readFile(item.path())});
            }
        }
        std::sort(files.begin(), files.end(), [](const File& a, const File& b) { return a.path < b.path; });

        const std::string blobPath = fs::absolute(outBase + ".bin").string();
        std::ofstream blob(blobPath, std::ios::binary | std::ios::trunc);
        std::ostringstream entries;
        std::size_t offset = 0;
        for (const File& file : files) {
            const std::string stored = compress(file);
            blob.write(stored.data(), static_cast<std::streamsize>(stored.size()));
            entries << "    {" << cString(file.path) << ", " << file.path.size() << ", " << symbol << "_blob + "
                    << offset << ", " << stored.size() << "},\n";
            offset += stored.size();
        }
        blob.close();
        if (!blob) {
            throw std::runtime_error("cannot write " + blobPath);
        }

        std::ostringstream hashes;
        for (const File* script : scriptsInOrder(files)) {
            hashes << "    " << cString(hashSource(script->bytes)) << ",  // " << script->path << "\n";
        }

        if (files.empty()) {
            throw std::runtime_error("no files in " + dist.string());
        }
        if (blobPath.find_first_of("\"\\\n") != std::string::npos) {
            throw std::runtime_error("unsupported characters in output path " + blobPath);
        }
        std::ostringstream source;
        source << "// Generated by asset_table_generator from " << dist.generic_string() << "; do not edit.\n"
               << "#include \"src/assets/asset_table.hpp\"\n\n"
               << "extern \"C\" const unsigned char " << symbol << "_blob[];\n"
               << "__asm__(\".pushsection .rodata\\n\"\n"
               << "        \".balign 16\\n\"\n"
               << "        \".global " << symbol << "_blob\\n\"\n"
               << "        \".hidden " << symbol << "_blob\\n\"\n"
               << "        \"" << symbol << "_blob:\\n\"\n"
               << "        \".incbin \\\"" << blobPath << "\\\"\\n\"\n"
               << "        \".byte 0\\n\"\n"
               << "        \".popsection\\n\");\n\n"
               << "namespace {\n"
               << "const quenza::assets::AssetEntry ENTRIES[] = {\n"
               << entries.str() << "};\n"
               << "const char* const HASHES[] = {\n"
               << hashes.str() << "    nullptr,\n};\n"
               << "}  // namespace\n\n"
               << "extern const quenza::assets::AssetTableData " << symbol << ";\n"
               << "const quenza::assets::AssetTableData " << symbol << "{ENTRIES, " << files.size()
               << ", HASHES, sizeof(HASHES) / sizeof(HASHES[0]) - 1};\n";
        std::ofstream out(outBase + ".cpp", std::ios::trunc);
        out << source.str();
        out.close();
        if (!out) {
            throw std::runtime_error("cannot write " + outBase + ".cpp");
        }
    } catch (const std::exception& error) {
        std::cerr << "asset_table_generator: " << error.what() << "\n";
        return 1;
    }
    return 0;
}
