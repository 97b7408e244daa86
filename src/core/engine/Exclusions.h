#pragma once
// The exclusion patterns of one folder of the backup, as the archive
// builder applies them while it lists the folder (the rules are those of
// settings/Validation.h: shell-style, letter case ignored; no "/": the name
// at any depth; a trailing "/": folders only; a "/" inside: the whole path
// from the folder).
#include <string>
#include <string_view>
#include <vector>

namespace rz {

class TExclusionRules {
public:
    TExclusionRules() = default;
    explicit TExclusionRules(const std::vector<std::string> &patterns);

    bool Empty() const { return m_rules.empty(); }
    // Whether an entry of the folder is left out: its path inside the folder
    // ("Sub/nota.tmp", no leading or trailing "/") and whether it is a folder.
    bool Excludes(std::string_view relativePath, bool isFolder) const;

private:
    struct TRule {
        std::string pattern; // without the trailing "/" (and a leading "/")
        bool foldersOnly = false;
        bool wholePath = false; // matched against the path, not the name
    };
    std::vector<TRule> m_rules;
};

} // namespace rz
