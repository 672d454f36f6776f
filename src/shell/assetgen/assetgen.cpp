// Build step: turns the frontend's build output into the compiled-in asset table.
//
//   assetgen --dist DIR [--fallback DIR] --out-cpp FILE --out-bin FILE --function NAME [--quality N]
//
// Every file below DIR (or below the fallback when DIR has no index.html) is Brotli-compressed
// into one blob; the generated C++ file embeds the blob, a hash-and-displace index over the keys,
// the SHA-256 list of every script and the hashes of each HTML page's inline scripts.

#include "shell/asset_hash.hpp"

#include <brotli/encode.h>
#include <openssl/evp.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <random>
#include <sstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;
using namespace caldora::assets;

namespace {

struct Entry {
    std::string key;
    std::string data;       // raw bytes
    std::string compressed;
    std::uint64_t offset = 0;
};

[[noreturn]] void die(std::string const& message)
{
    std::cerr << "assetgen: " << message << "\n";
    std::exit(1);
}

std::string read_file(fs::path const& path)
{
    std::ifstream in(path, std::ios::binary);
    if (!in)
        die("cannot read " + path.string());
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

std::string sha256_base64(std::string const& data)
{
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int len = 0;
    EVP_Digest(data.data(), data.size(), digest, &len, EVP_sha256(), nullptr);
    unsigned char b64[128];
    int const n = EVP_EncodeBlock(b64, digest, static_cast<int>(len));
    return std::string(reinterpret_cast<char*>(b64), static_cast<std::size_t>(n));
}

std::string csp_hash(std::string const& data) { return "'sha256-" + sha256_base64(data) + "'"; }

std::string lower(std::string s)
{
    std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return std::tolower(c); });
    return s;
}

// Texts of the inline <script> elements of an HTML page (those without a src attribute).
std::vector<std::string> inline_scripts(std::string const& html)
{
    std::vector<std::string> out;
    std::string const low = lower(html);
    std::size_t pos = 0;
    while ((pos = low.find("<script", pos)) != std::string::npos) {
        std::size_t const tag_end = low.find('>', pos);
        if (tag_end == std::string::npos)
            break;
        std::string const attrs = low.substr(pos + 7, tag_end - pos - 7);
        std::size_t const close = low.find("</script", tag_end);
        if (close == std::string::npos)
            break;
        bool const external = attrs.find("src=") != std::string::npos;
        if (!external && close > tag_end + 1)
            out.push_back(html.substr(tag_end + 1, close - tag_end - 1));
        pos = close + 8;
    }
    return out;
}

std::string brotli(std::string const& data, int quality)
{
    std::size_t size = BrotliEncoderMaxCompressedSize(data.size());
    if (size == 0)
        size = data.size() + 1024;
    std::string out(size, '\0');
    if (!BrotliEncoderCompress(quality, 22, BROTLI_MODE_GENERIC, data.size(),
            reinterpret_cast<uint8_t const*>(data.data()), &size, reinterpret_cast<uint8_t*>(out.data())))
        die("brotli compression failed");
    out.resize(size);
    return out;
}

std::string c_string(std::string const& s)
{
    std::string out = "\"";
    for (unsigned char c : s) {
        if (c == '"' || c == '\\') {
            out += '\\';
            out += static_cast<char>(c);
        } else if (c < 0x20 || c >= 0x7f) {
            char buf[8];
            std::snprintf(buf, sizeof buf, "\\%03o", c);
            out += buf;
        } else {
            out += static_cast<char>(c);
        }
    }
    return out + "\"";
}

struct Index {
    std::uint64_t seed = 0;
    std::vector<int> slots;                 // slot -> entry index
    std::vector<std::uint32_t> displacements; // (d1, d2) per bucket
};

// Hash-and-displace: buckets of about five keys, the largest placed first; each bucket gets the
// first displacement pair under which all its keys land on free slots.
bool build_index(std::vector<Entry> const& entries, std::uint64_t seed, Index& index)
{
    std::uint32_t const n = static_cast<std::uint32_t>(entries.size());
    std::uint32_t const buckets = std::max<std::uint32_t>(1, (n + 4) / 5);
    std::vector<std::vector<int>> members(buckets);
    std::vector<KeyHash> hashes;
    for (std::size_t i = 0; i < entries.size(); ++i) {
        hashes.push_back(key_hash(entries[i].key, seed));
        members[hashes.back().bucket % buckets].push_back(static_cast<int>(i));
    }
    std::vector<std::uint32_t> order(buckets);
    for (std::uint32_t b = 0; b < buckets; ++b)
        order[b] = b;
    std::stable_sort(order.begin(), order.end(), [&](auto a, auto b) { return members[a].size() > members[b].size(); });

    index.seed = seed;
    index.slots.assign(n, -1);
    index.displacements.assign(2 * static_cast<std::size_t>(buckets), 0);
    for (auto b : order) {
        if (members[b].empty())
            continue;
        bool placed = false;
        for (std::uint32_t d2 = 0; d2 < n && !placed; ++d2) {
            for (std::uint32_t d1 = 0; d1 < n && !placed; ++d1) {
                std::vector<std::uint32_t> taken;
                bool ok = true;
                for (int m : members[b]) {
                    auto const s = slot_of(hashes[m], d1, d2, n);
                    if (index.slots[s] != -1 || std::find(taken.begin(), taken.end(), s) != taken.end()) {
                        ok = false;
                        break;
                    }
                    taken.push_back(s);
                }
                if (!ok)
                    continue;
                for (std::size_t k = 0; k < taken.size(); ++k)
                    index.slots[taken[k]] = members[b][k];
                index.displacements[2 * b] = d1;
                index.displacements[2 * b + 1] = d2;
                placed = true;
            }
        }
        if (!placed)
            return false;
    }
    return true;
}

} // namespace

int main(int argc, char** argv)
{
    std::map<std::string, std::string> opts;
    for (int i = 1; i + 1 < argc; i += 2)
        opts[argv[i]] = argv[i + 1];
    for (char const* required : { "--dist", "--out-cpp", "--out-bin", "--function" })
        if (!opts.contains(required))
            die(std::string("missing ") + required);
    int const quality = opts.contains("--quality") ? std::atoi(opts["--quality"].c_str()) : 9;

    fs::path root = opts["--dist"];
    if (!fs::exists(root / "index.html")) {
        if (!opts.contains("--fallback"))
            die("no index.html in " + root.string());
        root = opts["--fallback"];
    }

    std::vector<fs::path> files;
    for (auto const& item : fs::recursive_directory_iterator(root))
        if (item.is_regular_file())
            files.push_back(item.path());
    std::sort(files.begin(), files.end());

    std::vector<Entry> entries;
    for (auto const& file : files) {
        Entry e;
        e.key = "/" + fs::relative(file, root).generic_string();
        e.data = read_file(file);
        e.compressed = brotli(e.data, quality);
        entries.push_back(std::move(e));
    }

    Index index;
    std::mt19937_64 rng(0x43616c646f7261ULL);
    bool built = entries.empty();
    for (int attempt = 0; attempt < 64 && !built; ++attempt)
        built = build_index(entries, rng(), index);
    if (!built)
        die("could not build the perfect-hash index");
    if (entries.empty())
        index.displacements.clear();

    // The blob, entries in key order.
    std::string blob;
    for (auto& e : entries) {
        e.offset = blob.size();
        blob += e.compressed;
    }
    {
        std::ofstream out(opts["--out-bin"], std::ios::binary | std::ios::trunc);
        out.write(blob.data(), static_cast<std::streamsize>(blob.size()));
        if (!out)
            die("cannot write " + opts["--out-bin"]);
    }

    std::string const fn = opts["--function"];
    std::string const sym = "caldora_blob_" + fn;
    std::ostringstream cpp;
    cpp << "// Generated by assetgen from " << root.generic_string() << "; do not edit.\n"
        << "// blob sha256 " << sha256_base64(blob) << ", " << entries.size() << " entries\n"
        << "#include \"shell/asset_table.hpp\"\n\n";
    std::string const bin_path = fs::absolute(opts["--out-bin"]).string();
    std::string asm_text = ".section .rodata\n.balign 16\n.global " + sym + "\n" + sym + ":\n.incbin \"" + bin_path
        + "\"\n.byte 0\n.previous\n";
    cpp << "__asm__(" << c_string(asm_text) << ");\n"
        << "extern \"C\" unsigned char const " << sym << "[];\n\n"
        << "namespace caldora {\nnamespace {\n";

    cpp << "AssetRecord const slots[] = {\n";
    if (entries.empty())
        cpp << "    { \"\", 0, 0 },\n";
    for (int s : index.slots) {
        auto const& e = entries[static_cast<std::size_t>(s)];
        cpp << "    { std::string_view(" << c_string(e.key) << ", " << e.key.size() << "), " << e.offset << "u, "
            << e.compressed.size() << "u },\n";
    }
    cpp << "};\n";
    cpp << "std::uint32_t const displacements[] = {";
    if (index.displacements.empty())
        cpp << " 0, 0";
    for (std::size_t i = 0; i < index.displacements.size(); ++i)
        cpp << (i % 8 == 0 ? "\n    " : " ") << index.displacements[i] << "u,";
    cpp << "\n};\n";

    std::vector<std::string> scripts;
    std::vector<std::pair<std::string, std::vector<std::string>>> pages;
    for (auto const& e : entries) {
        if (e.key.ends_with(".js") || e.key.ends_with(".mjs"))
            scripts.push_back(csp_hash(e.data));
        if (e.key.ends_with(".html")) {
            std::vector<std::string> inl;
            for (auto const& s : inline_scripts(e.data))
                inl.push_back(csp_hash(s));
            if (!inl.empty())
                pages.emplace_back(e.key, inl);
        }
    }
    cpp << "char const* const script_hashes[] = {";
    for (auto const& h : scripts)
        cpp << "\n    " << c_string(h) << ",";
    cpp << (scripts.empty() ? " nullptr" : "") << "\n};\n";
    for (std::size_t p = 0; p < pages.size(); ++p) {
        cpp << "char const* const page_" << p << "[] = {";
        for (auto const& h : pages[p].second)
            cpp << "\n    " << c_string(h) << ",";
        cpp << "\n};\n";
    }
    cpp << "PageScriptHashes const pages[] = {";
    for (std::size_t p = 0; p < pages.size(); ++p)
        cpp << "\n    { " << c_string(pages[p].first) << ", page_" << p << " },";
    if (pages.empty())
        cpp << " { \"\", {} }";
    cpp << "\n};\n} // namespace\n\n";

    cpp << "AssetTable const& " << fn << "()\n{\n    static AssetTable const table(" << index.seed << "ull, "
        << (entries.empty() ? "std::span<AssetRecord const>()" : "slots") << ", "
        << (entries.empty() ? "std::span<std::uint32_t const>()" : "displacements") << ", " << sym << ", "
        << (scripts.empty() ? "std::span<char const* const>()" : "script_hashes") << ", "
        << (pages.empty() ? "std::span<PageScriptHashes const>()" : "pages") << ");\n    return table;\n}\n\n"
        << "} // namespace caldora\n";

    std::string const text = cpp.str();
    // Only rewrite when changed, so an unchanged frontend does not recompile the table.
    std::string old;
    if (fs::exists(opts["--out-cpp"]))
        old = read_file(opts["--out-cpp"]);
    if (old != text) {
        std::ofstream out(opts["--out-cpp"], std::ios::binary | std::ios::trunc);
        out << text;
        if (!out)
            die("cannot write " + opts["--out-cpp"]);
    }
    std::cout << "assetgen: " << entries.size() << " files from " << root.generic_string() << ", " << blob.size()
              << " bytes compressed\n";
    return 0;
}
