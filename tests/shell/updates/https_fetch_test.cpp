// Requests of the updater against a real TLS server on 127.0.0.1 (openssl's
// s_server answering from files): the answer, and the failures said in the
// program's own words, with the library's text kept for standard error.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>

#include "shell/updates/https_fetch.hpp"
#include "shell_test_support.hpp"
#include "update_test_support.hpp"

// The spawned server is handed this process's environment as it stands.
extern char** environ;

namespace tallyfin::shell {
namespace {

namespace fs = std::filesystem;
using namespace testing;
using namespace std::chrono_literals;

// A TLS server for 127.0.0.1 with a certificate of its own, serving the
// files of its folder as whole HTTP answers; ended with the test.
class TlsServer {
  public:
    explicit TlsServer(const fs::path& dir) : dir_(dir) {
        for (const char* name : {"server", "other"}) {
            EXPECT_EQ(shell("openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 "
                            "-nodes -days 2 -subj /CN=127.0.0.1 -addext "
                            "subjectAltName=IP:127.0.0.1 -keyout " +
                            quoted(dir / (std::string(name) + ".key")) + " -out " +
                            quoted(dir / (std::string(name) + ".pem"))),
                      0)
                << "openssl must be installed";
        }
        // The child starts in `dir`, so the relative names server.pem, server.key and log all
        // resolve there.
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addchdir_np(&actions, dir.c_str());
        // Descriptor 1 opens "log", and 2 is then duplicated onto it, so both the port line and
        // any error from openssl end up in that one file.
        posix_spawn_file_actions_addopen(&actions, 1, "log", O_WRONLY | O_CREAT | O_TRUNC, 0644);
        posix_spawn_file_actions_adddup2(&actions, 1, 2);
        // "-accept 0" lets the kernel choose a free port. With -HTTP, s_server answers a request
        // for /x with the bytes of file x in its folder, sent as they are, which is why answer()
        // writes whole head lines.
        const char* argv[] = {"openssl",    "s_server", "-accept",    "0",     "-cert",
                              "server.pem", "-key",     "server.key", "-HTTP", nullptr};
        int rc =
            ::posix_spawnp(&pid_, "openssl", &actions, nullptr, const_cast<char**>(argv), environ);
        posix_spawn_file_actions_destroy(&actions);
        EXPECT_EQ(rc, 0);
        // It names the port it listens on: "ACCEPT [::]:<port>".
        for (auto until = std::chrono::steady_clock::now() + 10s;
             port_ == 0 && std::chrono::steady_clock::now() < until;
             std::this_thread::sleep_for(20ms)) {
            std::string log = read_file(dir / "log");
            std::size_t at = log.find("ACCEPT ");
            // When "ACCEPT " is missing, `at` is npos and this search also gives npos, so the
            // check below covers both cases.
            std::size_t end = log.find('\n', at);
            if (at != std::string::npos && end != std::string::npos) {
                // The port is the digits after the last ':' before the newline. For "ACCEPT
                // [::]:40123\n", rfind skips the colons inside [::] and gives 40123; stoi stops at
                // the newline.
                port_ = std::stoi(log.substr(log.rfind(':', end) + 1));
            }
        }
        // When no port line came within 10 s, the log is shown with the failure.
        EXPECT_NE(port_, 0) << read_file(dir / "log");
    }
    TlsServer(const TlsServer&) = delete;
    TlsServer& operator=(const TlsServer&) = delete;
    // SIGKILL is followed by waitpid so the server process is reaped. pid_ starts at -1, so the
    // guard avoids signalling a process that was never started.
    ~TlsServer() {
        if (pid_ > 0) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
    }

    std::string url(const std::string& path) const {
        return "https://127.0.0.1:" + std::to_string(port_) + "/" + path;
    }
    // An answer the server gives for `path`, head lines and all.
    void answer(const std::string& path, const std::string& head, const std::string& body = "") {
        // The head is given without its last line break. For body "hello", the file becomes head,
        // then "\r\nContent-Length: 5\r\n\r\nhello".
        write_file(dir_ / path,
                   head + "\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body);
    }

  private:
    fs::path dir_;
    pid_t pid_ = -1;
    int port_ = 0;
};

TEST(HttpsFetch, AnswersAndSaysItsFailuresInPlainWords) {
    TempFolder folder;
    TlsServer server(folder.path());
    server.answer("good", "HTTP/1.0 200 OK\r\nContent-Type: text/plain", "hello");
    server.answer("to-good", "HTTP/1.0 302 Found\r\nLocation: " + server.url("good"));
    server.answer("to-http", "HTTP/1.0 302 Found\r\nLocation: http://127.0.0.1:1/good");
    // The server's certificate is self-signed, so its own file serves as the trust store that
    // accepts it.
    const std::string trusted = (folder.path() / "server.pem").string();
    struct Case {
        const char* name;
        std::string url;
        std::string ca_file;
        std::string error;   // empty: the answer is "hello"
        std::string logged;  // the library's words, on standard error
    };
    // The http redirect points at port 1, where nothing listens, so the failure can only come from
    // the scheme being refused, not from the connection.
    const Case cases[] = {
        {"answer", server.url("good"), trusted, "", ""},
        {"https redirect", server.url("to-good"), trusted, "", ""},
        {"http redirect", server.url("to-http"), trusted,
         "the update server sent the request on to an address that is not HTTPS, and updates "
         "are only fetched over HTTPS",
         "Protocol \"http\" not supported"},
        {"untrusted certificate", server.url("good"), (folder.path() / "other.pem").string(),
         "the update server could not show a certificate that this computer trusts for it",
         "SSL certificate problem"},
        {"unreadable trust store", server.url("good"), (folder.path() / "missing.pem").string(),
         "the certificates this computer trusts could not be read, so the update server could "
         "not be checked",
         "missing.pem"},
        {"nobody listening", "https://127.0.0.1:1/good", trusted,
         "no connection to the update server could be made; is this computer connected to the "
         "internet?",
         "127.0.0.1"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FetchOptions options;
        options.url = c.url;
        options.ca_file = c.ca_file;
        // A short connect timeout keeps the "nobody listening" case from holding up the test.
        options.connect_timeout_seconds = 5;
        ::testing::internal::CaptureStderr();
        Result<std::string> body = https_get(options, https_fetch);
        std::string logged = ::testing::internal::GetCapturedStderr();
        if (c.error.empty()) {
            ASSERT_TRUE(body) << body.error();
            EXPECT_EQ(*body, "hello");
            EXPECT_EQ(logged, "");
        } else {
            ASSERT_FALSE(body);
            EXPECT_EQ(body.error(), c.error);
            // Only a piece of the library's text is required, since its exact wording is not the
            // program's own.
            EXPECT_NE(logged.find(c.logged), std::string::npos) << logged;
        }
    }
}

}  // namespace
}  // namespace tallyfin::shell
