// Package removal: a dry run with the user's rights, then dpkg -r, as root
// (by the root helper) only when the device root is "/".
#include "delete/DpkgDelete.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "classify/CommandRunner.h"
#include "classify/DpkgCommand.h"
#include "delete/Deleters.h"
#include "delete/RootRights.h"
#include "platform/foundation/DeviceRoot.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/PathText.h"
#include "platform/process/ChildRun.h"
#include "platform/process/RootHelper.h"

extern char** environ;

namespace {

constexpr size_t kDryRunRead = 4096;
// A rootless jailbreak's prefix: its link, and what its file lists name.
constexpr const char* kRootlessPrefix = "/var/jb";

constexpr gid_t kNobodyGroup = 65534;

std::string_view trim(std::string_view s) {
    auto blank = [](char c) {
        return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
    };
    while (!s.empty() && blank(s.front()))
        s.remove_prefix(1);
    while (!s.empty() && blank(s.back()))
        s.remove_suffix(1);
    return s;
}

// dpkg's environment for both runs, whoever runs it: none of the caller's
// variables (a HOME with a .dpkg.cfg could make dpkg run a command as root,
// DPKG_* variables change what it does), the trusted search path, root's
// home and the untranslated locale that " depends on " is read in.
CommandOptions fixedEnvironment() {
    CommandOptions options;
    for (char** e = environ; e && *e; ++e) {
        std::string_view entry(*e);
        size_t eq = entry.find('=');
        if (eq != std::string_view::npos && eq > 0)
            options.environment.emplace_back(std::string(entry.substr(0, eq)), std::nullopt);
    }
    options.environment.emplace_back("PATH", process::kTrustedPath);
    options.environment.emplace_back("HOME", "/root");
    options.environment.emplace_back("LC_ALL", "C");
    return options;
}

// Where a package is removed: one of the device's package databases, and
// the root dpkg is given (empty: the device root).
struct PackageTarget {
    std::string database = kDpkgDatabase;
    std::string root;
};

// dpkg's arguments for the device: its root and database under a device tree,
// where dpkg never runs as root and is told so, and logs nowhere (not in this
// machine's log, and not through a link of the tree in the tree's).
std::vector<std::string> packageCommand(std::vector<std::string> args, const PackageTarget& target = {}) {
    if (!foundation::deviceRootIsSlash()) args.insert(args.begin(), {"--force-not-root", "--log=/dev/null"});
    return dpkgArguments(args, target.database, target.root);
}

// Who runs dpkg -r in this process: the process itself, except that root
// under a device tree runs it as the owner of the tree's package database,
// so that no script of the tree ever runs as root. Not allowed when that
// owner is root too: the removal is refused.
struct RemovalIdentity {
    bool allowed = true;
    std::optional<process::ChildIdentity> identity; // nothing: the process's own
};
RemovalIdentity removalIdentity(const PackageTarget& target) {
    if (foundation::deviceRootIsSlash() || geteuid() != 0) return {};
    struct stat st;
    if (stat(dpkgAdminDirectory(target.database).c_str(), &st) != 0 || st.st_uid == 0)
        return {false, std::nullopt};
    gid_t group = st.st_gid != 0 ? st.st_gid : kNobodyGroup;
    return {true, process::ChildIdentity{st.st_uid, group}};
}

// dpkg -r with the device's rights: by the root helper, or here with this
// process's own rights (as the database's owner under a device tree). The
// failure's text, or nothing when the package was removed.
std::optional<std::string> runRemoval(const std::string& package, const PackageTarget& target) {
    if (packageRemovalByRootHelper()) {
        auto request = target.database == kRootlessDpkgDatabase ? process::RootRequest::RemoveRootlessPackage
                                                                : process::RootRequest::RemovePackage;
        process::RootReply reply = process::askRootHelper(request, package);
        if (reply.done) return std::nullopt;
        return package + " was not removed: " + reply.error;
    }
    RemovalIdentity who = removalIdentity(target);
    if (!who.allowed)
        return package + " was not removed: under a device tree dpkg never runs as root, and the tree's "
                         "package database belongs to root";
    // A root of dpkg's own made by this process is handed to that owner too.
    if (who.identity && !target.root.empty())
        for (const std::string& folder : {target.root, target.root + "/var"})
            if (lchown(folder.c_str(), who.identity->uid, who.identity->gid) != 0)
                return package + " was not removed: cannot give dpkg's root to the database's owner: " +
                       std::strerror(errno);
    process::ChildRunOptions options;
    options.environment = {std::string("PATH=") + process::kTrustedPath, "HOME=/root", "LC_ALL=C"};
    options.identity = who.identity;
    options.defaultLimits = geteuid() == 0;
    process::ChildRun run = process::runChild(process::findProgram("dpkg", process::kTrustedPath),
                                              packageCommand({"-r", "--", package}, target), options);
    if (run.succeeded()) return std::nullopt;
    return package + " was not removed: dpkg " + run.outcome();
}

struct PipeRun {
    std::string text;
    int status = 256;
};

PipeRun readCommand(const std::vector<std::string>& args, size_t limit) {
    ArgumentVector argv(args);
    CommandStream c = openCommandPipe("dpkg", argv.argv(), fixedEnvironment());
    PipeRun run;
    if (!c.stream) return run;
    char buf[4096];
    while (run.text.size() < limit) {
        size_t want = std::min(sizeof buf, limit - run.text.size());
        size_t n = fread(buf, 1, want, c.stream);
        if (n == 0) break;
        run.text.append(buf, n);
    }
    // Closed before the wait: a child with more to say gets a broken pipe
    // instead of keeping the wait from ending.
    run.status = closeCommandPipe(c.stream, c.pid);
    return run;
}

std::optional<std::string> parentOf(const std::string& devicePath, std::string* base) {
    size_t slash = devicePath.find_last_of('/');
    if (slash == std::string::npos) return std::nullopt;
    *base = devicePath.substr(slash + 1);
    return slash == 0 ? std::string("/") : devicePath.substr(0, slash);
}

// dpkg resolves the paths of a package's list on the host, below --root: an
// absolute link inside the tree (old device layouts have them) would lead its
// removal out of the tree. Every listed path's folder must resolve to the same
// place whether resolved inside the device root (as the scan sees it) or
// plainly on the host. The first listed path that does not, or nothing when
// all do; the list itself when it cannot be read.
std::optional<std::string> pathLeavingTheTree(const std::string& package, const PackageTarget& target,
                                              bool* listed) {
    PipeRun list = readCommand(packageCommand({"-L", "--", package}, target), 64u << 20);
    *listed = list.status == 0;
    if (!*listed) return std::nullopt;
    for (std::string_view line : splitPieces(list.text, '\n')) {
        size_t colon = line.find(": /");
        if (colon != std::string_view::npos) line = line.substr(colon + 2); // a diversion's target
        if (line.empty() || line.front() != '/') continue;
        std::string path(line);
        std::string base;
        auto folder = parentOf(path, &base);
        if (!folder) continue;
        // Under a root of its own, only what lies below /var/jb there leads
        // into the tree; the rest is that root's own folders and link.
        if (!target.root.empty() && !folder->starts_with(std::string(kRootlessPrefix) + "/") &&
            *folder != kRootlessPrefix)
            continue;
        auto onDevice = foundation::realpathInRoot(*folder);
        char buf[PATH_MAX];
        std::string host = target.root.empty() ? foundation::hostPath(*folder) : target.root + *folder;
        bool onHost = realpath(host.c_str(), buf) != nullptr;
        if (!onDevice && !onHost) continue; // nothing there to remove either way
        if (!onDevice || !onHost) return path;
        std::string expected = *onDevice == "/" ? foundation::deviceRoot() : foundation::hostPath(*onDevice);
        if (expected != buf) return path;
    }
    return std::nullopt;
}

// A root for dpkg in which /var/jb leads into the tree: a private folder
// holding var/jb, a link to the host path of what the tree's /var/jb
// resolves to inside the device root. The tree's own link is absolute and
// would resolve on this machine (dpkg would remove the link and none of the
// package's files); here what dpkg can reach outside /var/jb/ is the private
// folder and its link alone. Removed with the object.
class RootlessRoot {
public:
    RootlessRoot() = default;
    RootlessRoot(const RootlessRoot&) = delete;
    RootlessRoot& operator=(const RootlessRoot&) = delete;
    ~RootlessRoot() {
        if (path_.empty()) return;
        std::error_code ec;
        std::filesystem::remove_all(path_, ec); // the link goes, never what it leads to
    }
    // The folder's path, or nothing with the reason.
    std::optional<std::string> make(std::string* error) {
        auto inTree = foundation::realpathInRoot(kRootlessPrefix);
        if (!inTree) {
            *error = std::string(kRootlessPrefix) + " leads nowhere in the device tree";
            return std::nullopt;
        }
        std::string folder = (std::filesystem::temp_directory_path() / "diskpie-dpkg-XXXXXX").string();
        if (!mkdtemp(folder.data())) {
            *error = std::string("cannot make a temporary folder: ") + std::strerror(errno);
            return std::nullopt;
        }
        path_ = folder;
        std::error_code ec;
        std::filesystem::create_directory(folder + "/var", ec);
        if (!ec) std::filesystem::create_symlink(foundation::hostPath(*inTree), folder + kRootlessPrefix, ec);
        if (ec) {
            *error = "cannot make dpkg's root: " + ec.message();
            return std::nullopt;
        }
        return path_;
    }

private:
    std::string path_;
};

// The database that holds the package: the device's own unless the tree
// has a rootless database too (or instead). Nothing with the reason when
// both hold it.
std::optional<std::string> databaseOf(const std::string& package, std::string* error) {
    std::vector<std::string> databases = dpkgDatabases();
    if (databases.size() == 1) return databases.front();
    std::vector<std::string> holding;
    for (const auto& database : databases) {
        PackageTarget target{database, {}};
        if (readCommand(packageCommand({"-s", "--", package}, target), 1u << 20).status == 0)
            holding.push_back(database);
    }
    if (holding.size() > 1) {
        *error = package + " is installed in both package databases of the device tree; nothing was removed";
        return std::nullopt;
    }
    return holding.empty() ? databases.front() : holding.front();
}

} // namespace

bool isValidPackageName(std::string_view name) {
    return process::isValidPackageName(name);
}

std::string dependencyMessage(const std::string& package, std::string_view dryRunText) {
    std::vector<std::string> dependants;
    for (std::string_view line : splitPieces(dryRunText, '\n')) {
        if (line.find(" depends on ") == std::string_view::npos) continue;
        if (dependants.size() == 4) {
            dependants.emplace_back("other packages");
            break;
        }
        std::string_view t = trim(line);
        dependants.emplace_back(t.substr(0, t.find(' ')));
    }
    if (dependants.empty()) {
        std::string_view said;
        for (std::string_view line : splitPieces(dryRunText, '\n')) {
            std::string_view t = trim(line);
            if (t.empty() || t.find("warning:") != std::string_view::npos ||
                t.starts_with("dpkg: could not open log"))
                continue;
            if (said.empty()) said = t;
            if (t.find("error") != std::string_view::npos) {
                said = t;
                break;
            }
        }
        if (said.empty()) return package + " could not be removed: dpkg failed without saying why";
        return package + " could not be removed: " + std::string(said);
    }
    std::string message = package + " is required by ";
    for (size_t i = 0; i < dependants.size(); ++i) {
        message += dependants[i];
        if (i + 2 == dependants.size())
            message += " and ";
        else if (i + 1 < dependants.size())
            message += ", ";
    }
    return message;
}

bool dpkgDeleteWithErrorString(ZVDNode& node, std::optional<std::string>* errorString) {
    const std::string package = node.name();
    auto fail = [&](std::string message) {
        foundation::NSLog("%@", message);
        if (errorString) *errorString = std::move(message);
        return false;
    };
    if (!isValidPackageName(package)) return fail(package + " is not a valid package name; nothing was run");

    std::string problem;
    auto database = databaseOf(package, &problem);
    if (!database) return fail(problem);
    PackageTarget target{*database, {}};
    RootlessRoot rootless;
    if (*database == kRootlessDpkgDatabase && !foundation::deviceRootIsSlash()) {
        auto root = rootless.make(&problem);
        if (!root) return fail(package + " was not removed: " + problem);
        target.root = *root;
    }

    PipeRun dryRun = readCommand(packageCommand({"--dry-run", "-r", "--", package}, target), kDryRunRead);
    if (dryRun.text.size() > kDryRunRead - 1) dryRun.text.resize(kDryRunRead - 1);
    foundation::NSLog("DPKG Dry Run Output: %s", dryRun.text);
    // The dry run's output, just logged, says it: the message it gives is not
    // logged once more.
    if (dryRun.status != 0) {
        if (errorString) *errorString = dependencyMessage(package, dryRun.text);
        return false;
    }

    if (!foundation::deviceRootIsSlash()) {
        bool listed = false;
        if (auto path = pathLeavingTheTree(package, target, &listed))
            return fail(package + " was not removed: " + *path +
                        " leads out of the device tree on this machine");
        if (!listed) return fail(package + " was not removed: its list of files cannot be read");
    }

    if (auto failure = runRemoval(package, target)) return fail(*failure);
    return true;
}
