#include "scan/MountTable.h"

#include <cstdlib>
#include <fstream>
#include <sstream>

namespace {

// mountinfo writes a space, tab, newline and backslash in a path as \ooo.
std::string unescape(std::string_view s) {
    std::string out;
    out.reserve(s.size());
    for (size_t i = 0; i < s.size(); ++i) {
        if (s[i] == '\\' && i + 3 < s.size() && s[i + 1] >= '0' && s[i + 1] <= '3' && s[i + 2] >= '0' &&
            s[i + 2] <= '7' && s[i + 3] >= '0' && s[i + 3] <= '7') {
            out += static_cast<char>((s[i + 1] - '0') * 64 + (s[i + 2] - '0') * 8 + (s[i + 3] - '0'));
            i += 3;
        } else {
            out += s[i];
        }
    }
    return out;
}

// Whether path is base or lies below it (both canonical).
bool within(std::string_view path, std::string_view base) {
    if (base == "/") return !path.empty() && path[0] == '/';
    return path.starts_with(base) && (path.size() == base.size() || path[base.size()] == '/');
}

} // namespace

MountTable MountTable::parse(std::string_view text) {
    MountTable table;
    while (!text.empty()) {
        size_t end = text.find('\n');
        std::string_view line = text.substr(0, end);
        text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
        // id parent major:minor root point options ... - type source ...
        std::vector<std::string_view> fields;
        for (size_t i = 0; i < line.size() && fields.size() < 5;) {
            size_t j = line.find(' ', i);
            if (j == std::string_view::npos) j = line.size();
            fields.push_back(line.substr(i, j - i));
            i = j + 1;
        }
        if (fields.size() < 5 || fields[3].empty() || fields[3][0] != '/' || fields[4].empty() ||
            fields[4][0] != '/')
            continue;
        Mount m;
        std::string id(fields[0]);
        char* rest = nullptr;
        m.id = std::strtoull(id.c_str(), &rest, 10);
        if (id.empty() || *rest != 0) continue;
        m.device = std::string(fields[2]);
        m.root = unescape(fields[3]);
        m.point = unescape(fields[4]);
        table.mounts_.push_back(std::move(m));
    }
    return table;
}

MountTable MountTable::read() {
    std::ifstream in("/proc/self/mountinfo");
    std::ostringstream text;
    text << in.rdbuf();
    return parse(text.str());
}

std::optional<std::string> MountTable::shownElsewhere(
    uint64_t mountId, std::string_view walkStart,
    const std::function<bool(const std::string& path, uint64_t mountId)>& confirm) const {
    const Mount* m = nullptr;
    for (const Mount& x : mounts_)
        if (x.id == mountId) m = &x;
    if (!m) return std::nullopt;
    for (const Mount& n : mounts_) {
        if (n.id == m->id || n.device != m->device || !within(m->root, n.root)) continue;
        // Of two mounts showing the same folder, the earlier one is entered.
        if (n.root == m->root && n.id > m->id) continue;
        // The folder's host path through n: n's mount point, then the part
        // of m's root below n's.
        std::string_view below = m->root;
        if (n.root != "/") below.remove_prefix(n.root.size());
        if (below == "/") below = {};
        std::string path =
            n.point == "/" && !below.empty() ? std::string(below) : n.point + std::string(below);
        if (!within(path, walkStart) || within(path, m->point)) continue;
        if (confirm(path, n.id)) return path;
    }
    // The mount that holds the start may be missing from the table (a chroot
    // hides the mounts above its root); the folder may still lie inside the
    // start, at a tail of m's root: each tail is tried, longest first, and
    // last the start itself.
    std::string_view root = m->root == "/" ? std::string_view() : std::string_view(m->root);
    for (size_t at = 0;; at = root.find('/', at + 1)) {
        std::string_view tail = at == std::string_view::npos ? std::string_view() : root.substr(at);
        std::string path = walkStart == "/" && !tail.empty() ? std::string(tail)
                                                             : std::string(walkStart) + std::string(tail);
        if (!within(path, m->point) && confirm(path, 0)) return path;
        if (at == std::string_view::npos) return std::nullopt;
    }
}
