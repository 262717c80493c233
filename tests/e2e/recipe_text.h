// Reading the documents' examples: files, lines, and the roff escapes of the manual page.
#pragma once

#include <cstring>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace recipe_text {

inline std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw std::runtime_error("cannot read " + path);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// Lines without their ends, CR LF or LF.
inline std::vector<std::string> linesOf(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        lines.push_back(line);
    }
    return lines;
}

inline std::string joined(const std::vector<std::string>& lines) {
    std::string text;
    for (const std::string& line : lines) text += line + "\n";
    return text;
}

// A block of one-line commands, such as two ways of writing one recipe side by side, is one
// recipe per line; any other block is one recipe.
inline void addBlock(const std::vector<std::string>& block, std::vector<std::string>& recipes) {
    bool oneLiners = block.size() > 1;
    for (const std::string& line : block) oneLiners = oneLiners && line.starts_with("mtimewait ");
    if (!oneLiners) {
        recipes.push_back(joined(block));
        return;
    }
    for (const std::string& line : block) recipes.push_back(line + "\n");
}

// The roff escapes the manual page's examples use, turned back into what a reader types.
inline std::string unescapeRoff(std::string line) {
    const std::pair<const char*, const char*> escapes[] = {
        {"\\&", ""}, {"\\-", "-"}, {"\\(aq", "'"}, {"\\(dq", "\""}, {"\\e", "\\"}, {"\\\\", "\\"}};
    for (size_t at = 0; (at = line.find('\\', at)) != std::string::npos;) {
        bool replaced = false;
        for (const auto& [escape, text] : escapes) {
            if (line.compare(at, std::strlen(escape), escape) == 0) {
                line.replace(at, std::strlen(escape), text);
                at += std::strlen(text);
                replaced = true;
                break;
            }
        }
        if (!replaced) ++at;
    }
    return line;
}

// The .nf/.fi blocks of one section (`.SH NAME`) of the manual page, unescaped.
inline std::vector<std::string> manualBlocks(const std::string& path, const std::string& section) {
    std::vector<std::string> recipes, block;
    bool inSection = false, inBlock = false;
    for (const std::string& line : linesOf(readFile(path))) {
        if (line.starts_with(".SH")) inSection = line == ".SH " + section;
        if (!inSection) continue;
        if (line == ".nf") {
            inBlock = true;
            block.clear();
        } else if (line == ".fi" && inBlock) {
            inBlock = false;
            addBlock(block, recipes);
        } else if (inBlock) {
            block.push_back(unescapeRoff(line));
        }
    }
    return recipes;
}

// The fenced blocks of a Markdown file whose opening line is `opening` (such as "```sh").
inline std::vector<std::string> fencedBlocks(const std::string& path, const std::string& opening) {
    std::vector<std::string> recipes, block;
    bool inBlock = false;
    for (const std::string& line : linesOf(readFile(path))) {
        if (!inBlock) {
            inBlock = line == opening;
            block.clear();
        } else if (line == "```") {
            inBlock = false;
            addBlock(block, recipes);
        } else {
            block.push_back(line);
        }
    }
    return recipes;
}

} // namespace recipe_text
