// Build step: turns the front end's build output into C++ source.
//   embed_assets <web-out-dir> <icon.png> <output.cpp>
// Every file is stored Brotli-compressed under its path ("/index.html"); each HTML page also gets
// the base64 SHA-256 of its inline scripts, which the policy header needs to let them run.
#include <brotli/encode.h>
#include <glib.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

std::string read_file(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    if (!in) throw std::runtime_error("cannot read " + p.string());
    std::ostringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

std::string compress(const std::string& data) {
    std::size_t out_size = BrotliEncoderMaxCompressedSize(data.size());
    if (out_size == 0) out_size = data.size() + 1024;
    std::string out(out_size, '\0');
    if (!BrotliEncoderCompress(BROTLI_MAX_QUALITY, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC,
                               data.size(), reinterpret_cast<const uint8_t*>(data.data()),
                               &out_size, reinterpret_cast<uint8_t*>(out.data())))
        throw std::runtime_error("brotli compression failed");
    out.resize(out_size);
    return out;
}

std::string lower(std::string_view s) {
    std::string r(s);
    std::transform(r.begin(), r.end(), r.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return r;
}

// True when the start tag (text between "<script" and ">") has a src attribute.
bool has_src_attribute(std::string_view tag) {
    std::string t = lower(tag);
    for (std::size_t pos = t.find("src"); pos != std::string::npos; pos = t.find("src", pos + 1)) {
        bool start_ok = pos > 0 && std::isspace(static_cast<unsigned char>(t[pos - 1]));
        std::size_t after = pos + 3;
        while (after < t.size() && std::isspace(static_cast<unsigned char>(t[after]))) ++after;
        bool end_ok = after >= t.size() || t[after] == '=' || t[after] == '/' ||
                      std::isspace(static_cast<unsigned char>(t[after]));
        if (start_ok && end_ok) return true;
    }
    return false;
}

// The text of every inline <script> element, as the browser hashes it.
std::vector<std::string> inline_scripts(const std::string& html) {
    std::vector<std::string> scripts;
    std::string lowered = lower(html);
    std::size_t pos = 0;
    while ((pos = lowered.find("<script", pos)) != std::string::npos) {
        std::size_t after_name = pos + 7;
        if (after_name < lowered.size() &&
            !std::isspace(static_cast<unsigned char>(lowered[after_name])) &&
            lowered[after_name] != '>' && lowered[after_name] != '/') {
            pos = after_name;
            continue;
        }
        std::size_t tag_end = lowered.find('>', after_name);
        if (tag_end == std::string::npos) break;
        std::size_t close = lowered.find("</script", tag_end + 1);
        if (close == std::string::npos) break;
        if (!has_src_attribute(std::string_view(html).substr(after_name, tag_end - after_name)))
            scripts.push_back(html.substr(tag_end + 1, close - tag_end - 1));
        pos = close + 8;
    }
    return scripts;
}

std::string sha256_base64(const std::string& text) {
    GChecksum* sum = g_checksum_new(G_CHECKSUM_SHA256);
    g_checksum_update(sum, reinterpret_cast<const guchar*>(text.data()),
                      static_cast<gssize>(text.size()));
    guint8 digest[32];
    gsize len = sizeof digest;
    g_checksum_get_digest(sum, digest, &len);
    g_checksum_free(sum);
    gchar* b64 = g_base64_encode(digest, len);
    std::string out(b64);
    g_free(b64);
    return out;
}

// Bytes as a C++ string literal: printable ASCII as is, the rest as fixed-width octal escapes.
void write_literal(std::ostream& out, const std::string& bytes) {
    out << "\n    \"";
    std::size_t col = 0;
    for (unsigned char c : bytes) {
        if (col >= 100) {
            out << "\"\n    \"";
            col = 0;
        }
        if (c >= 0x20 && c < 0x7f && c != '"' && c != '\\' && c != '?') {
            out << c;
            col += 1;
        } else {
            char buf[5];
            std::snprintf(buf, sizeof buf, "\\%03o", c);
            out << buf;
            col += 4;
        }
    }
    out << "\"";
}

// A short text as a C++ string literal (file names may hold quotes or backslashes).
std::string c_string(const std::string& text) {
    std::ostringstream out;
    write_literal(out, text);
    std::string s = out.str();
    return s.substr(s.find('"'));
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 4) {
        std::cerr << "usage: embed_assets <web-out-dir> <icon.png> <output.cpp>\n";
        return 2;
    }
    try {
        fs::path root = argv[1];
        std::vector<fs::path> files;
        if (fs::is_directory(root)) {
            for (const auto& e : fs::recursive_directory_iterator(root))
                if (e.is_regular_file()) files.push_back(e.path());
        } else {
            std::cerr << "embed_assets: warning: " << root
                      << " does not exist; no pages embedded\n";
        }
        std::sort(files.begin(), files.end());

        std::ostringstream out;
        out << "// Generated by embed_assets from the web build output. Do not edit.\n"
               "#include \"lib/assets.h\"\n\nnamespace {\n";
        std::ostringstream table;
        std::size_t index = 0;
        for (const auto& file : files) {
            std::string rel = "/" + fs::relative(file, root).generic_string();
            std::string data = read_file(file);
            std::string packed = compress(data);
            out << "const unsigned char d" << index << "[] =";
            write_literal(out, packed);
            out << ";\n";
            std::string name = lower(rel);
            bool html = name.ends_with(".html") || name.ends_with(".htm");
            std::vector<std::string> hashes;
            if (html)
                for (const auto& s : inline_scripts(data)) hashes.push_back(sha256_base64(s));
            if (!hashes.empty()) {
                out << "const char* const h" << index << "[] = {";
                for (const auto& h : hashes) out << "\"" << h << "\", ";
                out << "};\n";
            }
            table << "    {" << c_string(rel) << ", d" << index << ", " << packed.size() << ", "
                  << data.size() << ", "
                  << (hashes.empty() ? "nullptr" : "h" + std::to_string(index)) << ", "
                  << hashes.size() << "},\n";
            ++index;
        }
        std::string icon = read_file(argv[2]);
        out << "const unsigned char icon_png[] =";
        write_literal(out, icon);
        out << ";\n";
        if (files.empty()) {
            out << "const quillox::EmbeddedAsset* const kAssets = nullptr;\n";
        } else {
            out << "const quillox::EmbeddedAsset kAssets[] = {\n" << table.str() << "};\n";
        }
        out << "}  // namespace\n\nnamespace quillox {\n"
               "const AssetTable& embedded_assets() {\n"
               "  static const AssetTable table(std::span<const EmbeddedAsset>(kAssets, "
            << files.size()
            << "));\n  return table;\n}\n"
               "std::span<const unsigned char> embedded_icon_png() {\n"
               "  return {icon_png, sizeof icon_png - 1};\n}\n"
               "}  // namespace quillox\n";

        fs::path target = argv[3];
        std::string text = out.str();
        std::ofstream o(target, std::ios::binary);
        o << text;
        if (!o) throw std::runtime_error("cannot write " + target.string());
        std::cout << "embedded " << files.size() << " files from " << root << "\n";
    } catch (const std::exception& e) {
        std::cerr << "embed_assets: " << e.what() << "\n";
        return 1;
    }
    return 0;
}
