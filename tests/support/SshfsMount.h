// A folder mounted over sshfs from an sshd of the test's own on 127.0.0.1:
// temporary host and client keys, its own configuration and port, both
// processes stopped (and the mount undone) when the object goes. Where
// /dev/fuse, sshd or sshfs is missing, or the mount is not permitted, it
// mounts nothing and says why.
#pragma once

#include <arpa/inet.h>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <netinet/in.h>
#include <pwd.h>
#include <string>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "support/RunProgram.h"

class SshfsMount {
public:
    // Mounts hostDir at a new temporary mount point.
    explicit SshfsMount(const std::string& hostDir) {
        for (const char* program :
             {"/usr/sbin/sshd", "/usr/bin/ssh-keygen", "/usr/bin/sshfs", "/usr/bin/ssh"})
            if (access(program, X_OK) != 0) {
                why_ = std::string(program) + " is not installed (openssh-server, openssh-client, sshfs)";
                return;
            }
        if (access("/dev/fuse", R_OK | W_OK) != 0) {
            why_ = "/dev/fuse is missing or not usable: " + std::string(std::strerror(errno));
            return;
        }
        std::string tmpl = "/tmp/diskpie-sshfs-XXXXXX";
        if (!mkdtemp(tmpl.data())) {
            why_ = "no temporary folder";
            return;
        }
        dir_ = tmpl;
        mountPoint_ = dir_ + "/mnt";
        mkdir(mountPoint_.c_str(), 0700);
        for (const char* key : {"host_key", "client_key"})
            if (runProgram({"/usr/bin/ssh-keygen", "-q", "-t", "ed25519", "-N", "", "-f", dir_ + "/" + key})
                    .status != 0) {
                why_ = "ssh-keygen failed";
                return;
            }
        std::ifstream in(dir_ + "/client_key.pub");
        std::ofstream(dir_ + "/authorized_keys") << in.rdbuf();
        // Privilege separation, when sshd runs as root, needs its empty folder.
        if (geteuid() == 0) mkdir("/run/sshd", 0755);
        const passwd* user = getpwuid(geteuid());
        if (!user) {
            why_ = "no name for this user";
            return;
        }
        // A port taken by another process between the look-up and sshd's
        // bind makes sshd exit: another is tried.
        for (int attempt = 0; attempt < 3 && !started(); ++attempt)
            startSshd();
        if (!started()) {
            why_ = "sshd did not start: " + readWholeFile(dir_ + "/sshd.log");
            return;
        }
        mount(user->pw_name, hostDir);
    }
    ~SshfsMount() {
        if (sshfs_ > 0) {
            runProgram({"/bin/fusermount3", "-u", "-z", mountPoint_});
            stop(sshfs_);
        }
        if (sshd_ > 0) stop(sshd_);
        if (!dir_.empty()) {
            rmdir(mountPoint_.c_str());
            for (const char* f : {"host_key", "host_key.pub", "client_key", "client_key.pub",
                                  "authorized_keys", "sshd_config", "sshd.log", "sshfs.log"})
                unlink((dir_ + "/" + f).c_str());
            rmdir(dir_.c_str());
        }
    }
    SshfsMount(const SshfsMount&) = delete;
    SshfsMount& operator=(const SshfsMount&) = delete;

    bool mounted() const { return why_.empty(); }
    // Why nothing is mounted.
    const std::string& why() const { return why_; }
    const std::string& mountPoint() const { return mountPoint_; }

private:
    bool started() const { return sshd_ > 0; }

    static int freePort() {
        int s = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof a;
        int port = -1;
        if (s >= 0 && bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
            getsockname(s, reinterpret_cast<sockaddr*>(&a), &length) == 0)
            port = ntohs(a.sin_port);
        if (s >= 0) close(s);
        return port;
    }

    static bool accepts(int port) {
        int s = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        a.sin_port = htons(static_cast<uint16_t>(port));
        bool ok = s >= 0 && connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
        if (s >= 0) close(s);
        return ok;
    }

    // Starts a child with its output in log; returns its process ID.
    static pid_t spawn(const std::vector<std::string>& args, const std::string& log) {
        pid_t pid = fork();
        if (pid == 0) {
            int fd = open(log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
            int null = open("/dev/null", O_RDONLY);
            if (fd < 0 || null < 0) _exit(127);
            dup2(null, STDIN_FILENO);
            dup2(fd, STDOUT_FILENO);
            dup2(fd, STDERR_FILENO);
            execArguments(args);
        }
        return pid;
    }

    static void stop(pid_t pid) {
        kill(pid, SIGTERM);
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        while (waitpid(pid, nullptr, WNOHANG) == 0) {
            if (std::chrono::steady_clock::now() > deadline) {
                kill(pid, SIGKILL);
                waitpid(pid, nullptr, 0);
                return;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    }

    void startSshd() {
        port_ = freePort();
        if (port_ < 0) return;
        std::ofstream(dir_ + "/sshd_config") << "Port " << port_ << "\nListenAddress 127.0.0.1\nHostKey "
                                             << dir_ << "/host_key\nAuthorizedKeysFile " << dir_
                                             << "/authorized_keys\nPidFile none\nStrictModes no\nUsePAM no\n"
                                                "PasswordAuthentication no\nKbdInteractiveAuthentication no\n"
                                                "PermitRootLogin prohibit-password\n"
                                                "Subsystem sftp internal-sftp\nLogLevel ERROR\n";
        pid_t pid = spawn({"/usr/sbin/sshd", "-D", "-e", "-f", dir_ + "/sshd_config"}, dir_ + "/sshd.log");
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (std::chrono::steady_clock::now() < deadline) {
            if (waitpid(pid, nullptr, WNOHANG) == pid) return; // exited: the port, say
            if (accepts(port_)) {
                sshd_ = pid;
                return;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        stop(pid);
    }

    void mount(const std::string& user, const std::string& hostDir) {
        struct stat before;
        stat(mountPoint_.c_str(), &before);
        sshfs_ = spawn({"/usr/bin/sshfs", "-f", "-F", "/dev/null", "-p", std::to_string(port_), "-o",
                        "IdentityFile=" + dir_ + "/client_key", "-o", "IdentitiesOnly=yes", "-o",
                        "StrictHostKeyChecking=no", "-o", "UserKnownHostsFile=/dev/null", "-o",
                        "BatchMode=yes", user + "@127.0.0.1:" + hostDir, mountPoint_},
                       dir_ + "/sshfs.log");
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (std::chrono::steady_clock::now() < deadline) {
            struct stat now;
            if (stat(mountPoint_.c_str(), &now) == 0 && now.st_dev != before.st_dev) return;
            if (waitpid(sshfs_, nullptr, WNOHANG) == sshfs_) {
                sshfs_ = 0;
                why_ = "sshfs did not mount: " + readWholeFile(dir_ + "/sshfs.log");
                return;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        why_ = "sshfs did not mount within 20 s: " + readWholeFile(dir_ + "/sshfs.log");
    }

    std::string why_, dir_, mountPoint_;
    int port_ = -1;
    pid_t sshd_ = 0, sshfs_ = 0;
};
