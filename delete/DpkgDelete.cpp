// Package removal: a dry run with the user's rights, then dpkg -r, as root
// only when the device root is "/".
#include "delete/DpkgDelete.h"

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "classify/CommandRunner.h"
#include "classify/DpkgCommand.h"
#include "delete/Deleters.h"
#include "delete/RootRights.h"
#include "platform/foundation/DeviceRoot.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/PathText.h"
#include "platform/process/Rights.h"

extern char** environ;

namespace {

constexpr size_t kDryRunRead = 4096;

bool isAlnum(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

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

// dpkg's arguments for the device: its root and database under a device tree,
// where dpkg runs with the user's rights and is told so.
std::vector<std::string> packageCommand(std::vector<std::string> args) {
    if (!foundation::deviceRootIsSlash()) args.insert(args.begin(), "--force-not-root");
    return dpkgArguments(args);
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
std::optional<std::string> pathLeavingTheTree(const std::string& package, bool* listed) {
    PipeRun list = readCommand(packageCommand({"-L", "--", package}), 64u << 20);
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
        auto onDevice = foundation::realpathInRoot(*folder);
        char buf[PATH_MAX];
        bool onHost = realpath(foundation::hostPath(*folder).c_str(), buf) != nullptr;
        if (!onDevice && !onHost) continue; // nothing there to remove either way
        if (!onDevice || !onHost) return path;
        std::string expected = *onDevice == "/" ? foundation::deviceRoot() : foundation::hostPath(*onDevice);
        if (expected != buf) return path;
    }
    return std::nullopt;
}

} // namespace

bool isValidPackageName(std::string_view name) {
    size_t colon = name.find(':');
    std::string_view package = name.substr(0, colon);
    if (package.empty() || !isAlnum(package.front())) return false;
    for (char c : package)
        if (!isAlnum(c) && c != '+' && c != '-' && c != '.' && c != '_') return false;
    if (colon == std::string_view::npos) return true;
    std::string_view arch = name.substr(colon + 1);
    if (arch.empty()) return false;
    for (char c : arch)
        if (!isAlnum(c) && c != '-') return false;
    return true;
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

    PipeRun dryRun = readCommand(packageCommand({"--dry-run", "-r", "--", package}), kDryRunRead);
    if (dryRun.text.size() > kDryRunRead - 1) dryRun.text.resize(kDryRunRead - 1);
    foundation::NSLog("DPKG Dry Run Output: %s", dryRun.text);
    if (dryRun.status != 0) return fail(dependencyMessage(package, dryRun.text));

    if (!foundation::deviceRootIsSlash()) {
        bool listed = false;
        if (auto path = pathLeavingTheTree(package, &listed))
            return fail(package + " was not removed: " + *path +
                        " leads out of the device tree on this machine");
        if (!listed) return fail(package + " was not removed: its list of files cannot be read");
    }

    ArgumentVector argv(packageCommand({"-r", "--", package}));
    uint8_t code;
    {
        DeviceRootScope root;
        code = runAsRoot("dpkg", argv.argv(), fixedEnvironment());
    }
    return code == 0;
}
