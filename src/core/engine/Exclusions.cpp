/*
 * Turns exclusion patterns into rules once, then tests each entry against them. The slashes in a
 * pattern decide whether its rule is limited to folders and whether it sees the name or the whole
 * path; the first match excludes the entry.
 */
#include "engine/Exclusions.h"

#include "toolkit/Text.h"

#include <fnmatch.h>

namespace rz {

TExclusionRules::TExclusionRules(const std::vector<std::string> &patterns) {
    for (const std::string &given : patterns) {
        std::string p = Trim(given);
        TRule rule;
        while (!p.empty() && p.back() == '/') {
            rule.foldersOnly = true;
            p.pop_back();
        }
        if (!p.empty() && p.front() == '/') {
            rule.wholePath = true;
            while (!p.empty() && p.front() == '/')
                p.erase(0, 1);
        }
        if (p.empty()) continue; // "/" alone would leave out everything
        // "/Sub/cache/" becomes "Sub/cache", for folders only and matched by path.
        rule.wholePath = rule.wholePath || p.find('/') != std::string::npos;
        rule.pattern = std::move(p);
        m_rules.push_back(std::move(rule));
    }
}

bool TExclusionRules::Excludes(std::string_view relativePath, bool isFolder) const {
    const std::string path(relativePath);
    const std::size_t slash = path.rfind('/');
    const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    for (const TRule &rule : m_rules) {
        if (rule.foldersOnly && !isFolder) continue;
        const int flags = FNM_CASEFOLD | (rule.wholePath ? FNM_PATHNAME : 0);
        if (::fnmatch(rule.pattern.c_str(), (rule.wholePath ? path : name).c_str(), flags) == 0) return true;
    }
    return false;
}

} // namespace rz
