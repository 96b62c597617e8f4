// Test helper: a program of this machine that starts and never shows a
// page, the program of a signed update that must never replace the
// installed one. It notes its start ("never-ready" and its process id) in
// the file named by TALLYFIN_E2E_STARTS, as the test build notes its own,
// and sleeps for two minutes.
#include <unistd.h>

#include <cstdlib>
#include <fstream>

int main() {
    if (const char* starts = std::getenv("TALLYFIN_E2E_STARTS")) {
        std::ofstream(starts, std::ios::app) << "never-ready " << ::getpid() << '\n';
    }
    ::sleep(120);
    return 0;
}
