// A device tree in a temporary folder, removed at the end of the test.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <unistd.h>

class TempTree {
public:
    TempTree() {
        std::string tmpl = (std::filesystem::temp_directory_path() / "diskpie-test-XXXXXX").string();
        if (!mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp failed");
        root_ = std::filesystem::canonical(tmpl).string();
    }
    ~TempTree() {
        std::error_code ec;
        // Unreadable folders made by a test get their rights back first.
        for (auto it = std::filesystem::recursive_directory_iterator(
                 root_, std::filesystem::directory_options::skip_permission_denied, ec);
             !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
            if (it->is_directory(ec) && !it->is_symlink(ec))
                std::filesystem::permissions(it->path(), std::filesystem::perms::owner_all,
                                             std::filesystem::perm_options::add, ec);
        }
        std::filesystem::remove_all(root_, ec);
    }
    TempTree(const TempTree&) = delete;
    TempTree& operator=(const TempTree&) = delete;

    const std::string& root() const { return root_; }
    // The host path of a device path inside the tree.
    std::string host(std::string_view devicePath) const { return root_ + std::string(devicePath); }

    // A file of the given size (bytes of 'x') at a device path, folders made as needed.
    std::string file(std::string_view devicePath, size_t size = 0) const {
        std::string h = host(devicePath);
        std::filesystem::create_directories(std::filesystem::path(h).parent_path());
        std::ofstream(h, std::ios::binary) << std::string(size, 'x');
        return h;
    }
    std::string write(std::string_view devicePath, std::string_view content) const {
        std::string h = host(devicePath);
        std::filesystem::create_directories(std::filesystem::path(h).parent_path());
        std::ofstream(h, std::ios::binary) << content;
        return h;
    }
    std::string dir(std::string_view devicePath) const {
        std::string h = host(devicePath);
        std::filesystem::create_directories(h);
        return h;
    }
    void symlink(std::string_view target, std::string_view devicePath) const {
        std::string h = host(devicePath);
        std::filesystem::create_directories(std::filesystem::path(h).parent_path());
        std::filesystem::create_symlink(std::string(target), h);
    }
    // The usual device layout: /var is a link to private/var.
    void deviceLayout() const {
        dir("/private/var/mobile");
        symlink("private/var", "/var");
    }

private:
    std::string root_;
};
