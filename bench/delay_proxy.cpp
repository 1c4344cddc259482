// A TCP forwarder on the loopback interface that delays every chunk of data,
// in each direction, by a fixed time: a network with a round trip of twice
// that, for the sshfs benchmark (bench/sshfs.sh). Order and content are kept;
// bandwidth is not limited. It exits after its lifetime (or on a signal).
//
// usage: bench_delay_proxy --listen PORT --to PORT --delay-ms MS [--lifetime S]
#include <arpa/inet.h>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <mutex>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <string>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

sockaddr_in loopback(int port) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(static_cast<uint16_t>(port));
    return a;
}

void noDelay(int fd) {
    int one = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
}

// One direction: what is read from `from` is written to `to` once its delay
// has passed; the end of the stream is passed on the same way.
void forward(int from, int to, Clock::duration delay) {
    struct Chunk {
        Clock::time_point due;
        std::vector<char> bytes; // empty: the end
    };
    std::mutex mutex;
    std::condition_variable ready;
    std::deque<Chunk> queue;
    std::thread writer([&] {
        for (;;) {
            Chunk c;
            {
                std::unique_lock lock(mutex);
                ready.wait(lock, [&] { return !queue.empty(); });
                c = std::move(queue.front());
                queue.pop_front();
            }
            std::this_thread::sleep_until(c.due);
            if (c.bytes.empty()) {
                shutdown(to, SHUT_WR);
                return;
            }
            for (size_t off = 0; off < c.bytes.size();) {
                ssize_t n = write(to, c.bytes.data() + off, c.bytes.size() - off);
                if (n <= 0) {
                    shutdown(from, SHUT_RD);
                    return;
                }
                off += static_cast<size_t>(n);
            }
        }
    });
    std::vector<char> buffer(1 << 16);
    for (;;) {
        ssize_t n = read(from, buffer.data(), buffer.size());
        Chunk c{Clock::now() + delay, {}};
        if (n > 0) c.bytes.assign(buffer.data(), buffer.data() + n);
        {
            std::lock_guard lock(mutex);
            queue.push_back(std::move(c));
        }
        ready.notify_one();
        if (n <= 0) break;
    }
    writer.join();
}

[[noreturn]] void usage() {
    std::fprintf(stderr, "usage: bench_delay_proxy --listen PORT --to PORT --delay-ms MS [--lifetime S]\n");
    std::exit(2);
}

} // namespace

int main(int argc, char** argv) {
    int listenPort = 0, toPort = 0;
    double delayMs = -1;
    unsigned lifetime = 3600;
    for (int i = 1; i + 1 < argc; i += 2) {
        std::string a = argv[i];
        if (a == "--listen")
            listenPort = std::atoi(argv[i + 1]);
        else if (a == "--to")
            toPort = std::atoi(argv[i + 1]);
        else if (a == "--delay-ms")
            delayMs = std::atof(argv[i + 1]);
        else if (a == "--lifetime")
            lifetime = static_cast<unsigned>(std::atoi(argv[i + 1]));
        else
            usage();
    }
    if (listenPort <= 0 || toPort <= 0 || delayMs < 0 || argc % 2 == 0) usage();
    alarm(lifetime); // bounded in time whatever happens
    auto delay =
        std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double, std::milli>(delayMs));
    int server = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    int one = 1;
    setsockopt(server, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in at = loopback(listenPort);
    if (server < 0 || bind(server, reinterpret_cast<sockaddr*>(&at), sizeof at) != 0 ||
        listen(server, 16) != 0) {
        std::perror("bench_delay_proxy: listen");
        return 1;
    }
    for (;;) {
        int client = accept4(server, nullptr, nullptr, SOCK_CLOEXEC);
        if (client < 0) continue;
        int target = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in to = loopback(toPort);
        if (target < 0 || connect(target, reinterpret_cast<sockaddr*>(&to), sizeof to) != 0) {
            std::perror("bench_delay_proxy: connect");
            close(client);
            if (target >= 0) close(target);
            continue;
        }
        noDelay(client);
        noDelay(target);
        std::thread([client, target, delay] {
            std::thread back([=] { forward(target, client, delay); });
            forward(client, target, delay);
            back.join();
            close(client);
            close(target);
        }).detach();
    }
}
