// The terminal browser over a device tree, for the tests: as diskpie --tui
// runs it, or (--hold) with a scan whose walk, once done, waits until it is
// cancelled, so a test can stop or quit a scan that is still running.
#include <chrono>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <thread>

#include "platform/foundation/DeviceRoot.h"
#include "scan/ScanFileSystem.h"
#include "scan/ScanSession.h"
#include "tui/TerminalBrowser.h"

int main(int argc, char** argv) {
    std::string root = "/";
    bool hold = false;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--hold") == 0)
            hold = true;
        else if (std::strcmp(argv[i], "--root") == 0 && i + 1 < argc)
            root = argv[++i];
    }
    if (!foundation::setDeviceRoot(root)) {
        std::fprintf(stderr, "cannot use the device root %s\n", root.c_str());
        return 2;
    }
    ScanSessionMaker maker;
    if (hold) {
        maker = [] {
            return std::make_shared<ScanSession>("/", classifierChain(), [](ScanSession& session) {
                scanFileSystem(session);
                while (!session.cancelled())
                    std::this_thread::sleep_for(std::chrono::milliseconds(5));
            });
        };
    }
    return runTerminalBrowser(TerminalBrowserOptions{}, maker);
}
