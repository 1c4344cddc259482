// A device tree in a temporary folder made the device root for one test, with
// writers for the real formats the classifiers read: property lists, SQLite
// databases, a dpkg database and stand-in commands on PATH.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <gtest/gtest.h>
#include <initializer_list>
#include <memory>
#include <optional>
#include <plist/plist.h>
#include <sqlite3.h>
#include <string>
#include <utility>
#include <vector>

#include "classify/ScanIndexes.h"
#include "platform/foundation/DeviceRoot.h"
#include "platform/foundation/PropertyList.h"
#include "support/SqliteFile.h"
#include "support/TempTree.h"

// Sets an environment variable (or removes it) for the life of the object.
class ScopedEnv {
public:
    ScopedEnv(std::string name, const char* value) : name_(std::move(name)) {
        if (const char* old = getenv(name_.c_str())) old_ = old;
        if (value)
            setenv(name_.c_str(), value, 1);
        else
            unsetenv(name_.c_str());
    }
    ~ScopedEnv() {
        if (old_)
            setenv(name_.c_str(), old_->c_str(), 1);
        else
            unsetenv(name_.c_str());
    }
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;

private:
    std::string name_;
    std::optional<std::string> old_;
};

class DeviceTest : public ::testing::Test {
protected:
    void SetUp() override {
        tree.deviceLayout();
        ASSERT_TRUE(foundation::setDeviceRoot(tree.root()));
    }
    void TearDown() override { foundation::setDeviceRoot("/"); }

    // A property list from nested initialisers: a dictionary of strings, or
    // any libplist node built by the caller.
    static plist_t dict(std::initializer_list<std::pair<const char*, plist_t>> entries) {
        plist_t d = plist_new_dict();
        for (auto& [k, v] : entries)
            plist_dict_set_item(d, k, v);
        return d;
    }
    static plist_t str(const char* s) { return plist_new_string(s); }
    enum class Form { Xml, Binary };
    // Writes the list (taking ownership) at a device path.
    void writePlist(std::string_view devicePath, plist_t node, Form form = Form::Binary) const {
        foundation::PropertyList list(node);
        tree.write(devicePath, form == Form::Xml ? list.xml() : list.binary());
    }

    // An SQLite database at a device path, made by the given statements.
    void writeDatabase(std::string_view devicePath, const std::string& sql) const {
        std::string host = tree.host(devicePath);
        std::filesystem::create_directories(std::filesystem::path(host).parent_path());
        execSql(host, sql);
    }

    // A dpkg database that the real dpkg reads with --root: the packages in
    // the given order, each with the lines of its file list.
    struct PackageFiles {
        std::string name;
        std::vector<std::string> files;
    };
    void writeDpkgDatabase(const std::vector<PackageFiles>& packages) const {
        std::string status;
        for (const auto& p : packages) {
            status += "Package: " + p.name +
                      "\nStatus: install ok installed\nPriority: optional\nSection: misc\n"
                      "Maintainer: Test <test@example.com>\nArchitecture: all\nVersion: 1.0-1\n"
                      "Description: test package " +
                      p.name + "\n\n";
            std::string list;
            for (const auto& f : p.files)
                list += f + "\n";
            tree.write("/private/var/lib/dpkg/info/" + p.name + ".list", list);
        }
        tree.write("/private/var/lib/dpkg/status", status);
    }

    // An executable script named name in a folder that is put first on PATH
    // for the life of the returned guard.
    std::unique_ptr<ScopedEnv> standIn(const std::string& name, const std::string& script) {
        std::string dir = commandFolder.path().string();
        std::string file = dir + "/" + name;
        std::ofstream(file) << script;
        std::filesystem::permissions(file, std::filesystem::perms::owner_all |
                                               std::filesystem::perms::group_exec |
                                               std::filesystem::perms::others_exec);
        const char* path = getenv("PATH");
        std::string searchPath = dir + ":" + (path ? path : "/usr/bin:/bin");
        return std::make_unique<ScopedEnv>("PATH", searchPath.c_str());
    }

    struct Folder {
        Folder() {
            std::string tmpl = (std::filesystem::temp_directory_path() / "diskpie-cmd-XXXXXX").string();
            if (!mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp failed");
            path_ = tmpl;
        }
        ~Folder() {
            std::error_code ec;
            std::filesystem::remove_all(path_, ec);
        }
        const std::filesystem::path& path() const { return path_; }
        std::filesystem::path path_;
    };

    TempTree tree;
    Folder commandFolder;
    // The indexes the classifiers under test read, as one scan owns them.
    ScanIndexes indexes;
};
