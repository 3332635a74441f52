// What a built shared library lets out, read from the file itself: the names
// of the dynamic symbols it defines (its .dynsym, through the ELF headers),
// and the global patterns of a linker version script, each matched as the
// linker matches it (a glob; the patterns of an `extern "C++"` block against
// the demangled name).
#pragma once

#include <cxxabi.h>
#include <elf.h>
#include <fnmatch.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <optional>
#include <regex>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

namespace qztest {

// The names of the symbols defined by the 64-bit ELF shared object at `path`
// in its dynamic symbol table: global or weak, of a section of the file.
inline std::vector<std::string> definedDynamicSymbols(const std::string &path) {
    std::ifstream in(path, std::ios::binary | std::ios::ate);
    if (!in) throw std::runtime_error("cannot open " + path);
    const auto fileSize = static_cast<uint64_t>(in.tellg());
    // `size` bytes of the file from `offset`.
    const auto read = [&](uint64_t offset, uint64_t size) {
        if (offset > fileSize || size > fileSize - offset) throw std::runtime_error(path + ": truncated");
        std::string bytes(size, '\0');
        in.seekg(static_cast<std::streamoff>(offset));
        if (!in.read(bytes.data(), static_cast<std::streamsize>(size))) throw std::runtime_error("cannot read " + path);
        return bytes;
    };
    Elf64_Ehdr header;
    std::memcpy(&header, read(0, sizeof header).data(), sizeof header);
    if (std::memcmp(header.e_ident, ELFMAG, SELFMAG) != 0 || header.e_ident[EI_CLASS] != ELFCLASS64 ||
        header.e_shentsize != sizeof(Elf64_Shdr))
        throw std::runtime_error(path + ": not a 64-bit ELF file");
    std::vector<Elf64_Shdr> sections(header.e_shnum);
    const std::string table = read(header.e_shoff, sections.size() * sizeof(Elf64_Shdr));
    std::memcpy(sections.data(), table.data(), table.size());
    std::vector<std::string> names;
    for (const Elf64_Shdr &section : sections) {
        if (section.sh_type != SHT_DYNSYM) continue;
        const Elf64_Shdr &strings = sections.at(section.sh_link);
        const std::string text = read(strings.sh_offset, strings.sh_size);
        std::vector<Elf64_Sym> symbols(section.sh_size / sizeof(Elf64_Sym));
        const std::string entries = read(section.sh_offset, symbols.size() * sizeof(Elf64_Sym));
        std::memcpy(symbols.data(), entries.data(), entries.size());
        // Entry 0 is the null symbol.
        for (size_t k = 1; k < symbols.size(); ++k) {
            const Elf64_Sym &symbol = symbols[k];
            const unsigned binding = ELF64_ST_BIND(symbol.st_info);
            if (symbol.st_shndx == SHN_UNDEF || (binding != STB_GLOBAL && binding != STB_WEAK)) continue;
            if (symbol.st_name >= text.size()) throw std::runtime_error(path + ": a symbol name out of range");
            names.emplace_back(text.c_str() + symbol.st_name);
        }
    }
    return names;
}

inline std::string demangled(const std::string &name) {
    int status = 0;
    const std::unique_ptr<char, void (*)(void *)> text(abi::__cxa_demangle(name.c_str(), nullptr, nullptr, &status),
                                                       std::free);
    return status == 0 && text ? std::string(text.get()) : name;
}

// The global list of a version script of one anonymous version node:
// `{ global: a; b*; extern "C++" { c::*; }; local: *; };`.
class VersionScript {
public:
    static VersionScript read(const std::string &path) {
        std::ifstream in(path);
        if (!in) throw std::runtime_error("cannot open " + path);
        std::stringstream all;
        all << in.rdbuf();
        // Comments out, then the words and the punctuation the grammar uses.
        const std::string text = std::regex_replace(all.str(), std::regex(R"(/\*[\s\S]*?\*/|#[^\n]*)"), " ");
        const std::regex token(R"("[^"]*"|[{};]|[^\s{};"]+)");
        VersionScript script;
        bool global = false, cxx = false, pendingCxx = false;
        for (auto it = std::sregex_iterator(text.begin(), text.end(), token); it != std::sregex_iterator(); ++it) {
            const std::string word = it->str();
            if (word == "global:" || word == "local:") {
                global = word == "global:";
            } else if (word == "extern") {
                pendingCxx = true;
            } else if (pendingCxx && word.front() == '"') {
                cxx = word == "\"C++\"";
            } else if (word == "{") {
                pendingCxx = false;
            } else if (word == "}") {
                cxx = false;
            } else if (word != ";" && global) {
                (cxx ? script.cxx_ : script.c_).push_back(word);
            }
        }
        return script;
    }

    // The global pattern that lets `symbol` (a mangled name) out, if any.
    std::optional<std::string> letsOut(const std::string &symbol) const {
        for (const std::string &pattern : c_)
            if (fnmatch(pattern.c_str(), symbol.c_str(), 0) == 0) return pattern;
        const std::string name = demangled(symbol);
        for (const std::string &pattern : cxx_)
            if (fnmatch(pattern.c_str(), name.c_str(), 0) == 0) return "extern \"C++\" " + pattern;
        return std::nullopt;
    }
    // The patterns of the C names, then those of the C++ block.
    const std::vector<std::string> &cPatterns() const { return c_; }
    const std::vector<std::string> &cxxPatterns() const { return cxx_; }

private:
    std::vector<std::string> c_;
    std::vector<std::string> cxx_;
};

}  // namespace qztest
