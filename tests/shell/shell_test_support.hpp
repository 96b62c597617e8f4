// Helpers shared by the shell's tests: a platform that records what the
// application asks of it, and temporary folders.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "shell/gtk/image_decoder.hpp"
#include "shell/platform/platform.hpp"

namespace tallyfin::shell::testing {

// Stands in for the real platform. It records each request in public fields that the test reads
// afterwards, and answers dialogs at once from fields the test set beforehand. For any window
// label other than "main", it hands the call to the Platform base class.
class FakePlatform final : public Platform {
  public:
    Status run(const AppContext&, ShellEvents&) override { return run_result; }
    void evaluate_script(std::string_view label, std::string script) override {
        // Each script is kept as "label|script", so one string compare checks both the target and
        // the text.
        scripts.push_back(std::string(label) + "|" + script);
    }
    void open_dialog(const OpenDialogOptions& options,
                     std::function<void(std::optional<std::vector<std::string>>)> done) override {
        last_open = options;
        // The callback runs synchronously, before open_dialog returns, with whatever open_answer
        // holds, so a test must set the answer before the code under test asks; save_dialog and
        // message_box work the same way.
        done(open_answer);
    }
    void save_dialog(const SaveDialogOptions& options,
                     std::function<void(std::optional<std::string>)> done) override {
        last_save = options;
        done(save_answer);
    }
    void message_box(const MessageBoxOptions& options, std::function<void(bool)> done) override {
        last_message = options;
        done(message_answer);
    }
    Status open_url(const std::string& url) override {
        opened.push_back(url);
        return {};
    }
    void reveal_items(std::vector<std::string> items, std::function<void(Status)> done) override {
        revealed.insert(revealed.end(), items.begin(), items.end());
        done({});
    }
    void relaunch(std::function<void(Status)> done) override {
        ++relaunches;
        done({});
    }
    // Tasks posted from other threads wait in `posted` until the test runs
    // them with run_posted().
    PostToMain main_thread_poster() override {
        // The lambda holds the shared_ptr by value, so a poster kept by a worker thread still
        // reaches a live queue, even after this FakePlatform is destroyed.
        return [queue = posted](MainThreadTask task) {
            std::lock_guard<std::mutex> lock(queue->mutex);
            queue->tasks.push_back(std::move(task));
            // Wakes a pump_until or run_posted that is blocked waiting for tasks.
            queue->arrived.notify_all();
        };
    }
    // Runs posted tasks one by one on the calling thread (the test's main
    // thread) until `done` holds or `limit` has passed; answers whether
    // `done` held.
    bool pump_until(const std::function<bool()>& done,
                    std::chrono::milliseconds limit = std::chrono::seconds(20)) {
        // The deadline is fixed once, so `limit` bounds the whole pump rather than each wait.
        auto deadline = std::chrono::steady_clock::now() + limit;
        while (!done()) {
            MainThreadTask task;
            {
                std::unique_lock<std::mutex> lock(posted->mutex);
                // wait_until is false only when the deadline passes with the queue still empty;
                // done() is then asked one last time, so a condition met in the meantime still
                // counts.
                if (!posted->arrived.wait_until(lock, deadline,
                                                [&] { return !posted->tasks.empty(); })) {
                    return done();
                }
                task = std::move(posted->tasks.front());
                // Taking from the front runs tasks in posting order. The lock is released before
                // task() runs, so a task that posts another does not deadlock.
                posted->tasks.erase(posted->tasks.begin());
            }
            task();
        }
        return true;
    }
    // Runs the posted tasks, waiting up to `wait` for at least `at_least`.
    std::size_t run_posted(std::size_t at_least = 0,
                           std::chrono::milliseconds wait = std::chrono::seconds(30)) {
        std::vector<MainThreadTask> tasks;
        {
            std::unique_lock<std::mutex> lock(posted->mutex);
            // If fewer than at_least tasks arrive within `wait`, whatever is queued still runs;
            // with at_least 0 the predicate holds at once and nothing is waited for.
            posted->arrived.wait_for(lock, wait, [&] { return posted->tasks.size() >= at_least; });
            // The whole batch is taken under the lock; tasks posted while this batch runs stay
            // queued for the next call.
            tasks.swap(posted->tasks);
        }
        for (MainThreadTask& task : tasks) {
            task();
        }
        // Counts only this batch, not tasks queued during it.
        return tasks.size();
    }

    struct PostedTasks {
        std::mutex mutex;
        std::condition_variable arrived;
        std::vector<MainThreadTask> tasks;
    };
    std::shared_ptr<PostedTasks> posted = std::make_shared<PostedTasks>();

    // Window "main" and its web view, the monitors and the pointer.
    std::vector<std::string> window_labels() override { return {"main"}; }
    Result<WindowState> window_state(std::string_view label) override {
        if (label != "main") {
            return Platform::window_state(label);
        }
        return window;
    }
    std::vector<MonitorInfo> monitors() override { return monitor_list; }
    Result<PixelPoint> cursor_position() override { return PixelPoint{640, 360}; }
    Status toggle_maximize(std::string_view label) override {
        if (label != "main") {
            return Platform::toggle_maximize(label);
        }
        // Only the in-memory state flips, so a later window_state("main") shows the change.
        window.maximized = !window.maximized;
        return {};
    }
    Result<WebViewState> webview_state(std::string_view label) override {
        if (label != "main") {
            return Platform::webview_state(label);
        }
        // The web view is placed at 0,0 and sized from window.inner's width and height, so it
        // follows any change a test makes to `window`.
        return WebViewState{"main", "main", {0, 0, window.inner.width, window.inner.height}};
    }
    // The real decoder, which needs no display; counts the images it was
    // given (from the loader's thread).
    Result<Image> decode_image(std::string_view bytes) override {
        ++decoded;
        // The second argument is 64 × 1024 × 1024 = 67,108,864, computed in long long so the
        // product cannot overflow int.
        return gtk::decode_image_bytes(bytes, 64LL * 1024 * 1024);
    }
    // Atomic because it is incremented off the test thread and read on it.
    std::atomic<int> decoded{0};
    Status popup_menu(std::string_view label, std::shared_ptr<MenuNode> menu,
                      std::optional<PixelPoint> at, MenuChosen chosen) override {
        // The chosen callback is stored, not called, so a test can later pick an item through
        // popups.back().chosen.
        popups.push_back({std::string(label), std::move(menu), at, std::move(chosen)});
        return {};
    }
    Status add_tray(std::shared_ptr<TrayIcon> tray, TrayHandlers handlers) override {
        // With status_area set to false, a test gets the base class's answer, as on a desktop
        // without a status area; otherwise the tray and its handlers are kept for the test to
        // trigger.
        if (!status_area) {
            return Platform::add_tray(std::move(tray), std::move(handlers));
        }
        trays.push_back({std::move(tray), std::move(handlers)});
        return {};
    }
    void refresh_tray(const std::string& id) override { refreshed_trays.push_back(id); }
    void remove_tray(const std::string& id) override { removed_trays.push_back(id); }

    struct Popup {
        std::string window;
        std::shared_ptr<MenuNode> menu;
        std::optional<PixelPoint> at;
        MenuChosen chosen;
    };
    struct Tray {
        std::shared_ptr<TrayIcon> icon;
        TrayHandlers handlers;
    };
    // Built by an immediately invoked lambda: all the window flags are true, and inner and outer
    // are the same rectangle, 1440 by 900 placed at 240,90.
    WindowState window = [] {
        WindowState w;
        w.title = "Rivezezer Tallyfin";
        w.inner = {240, 90, 1440, 900};
        w.outer = {240, 90, 1440, 900};
        w.visible = w.decorated = w.resizable = w.maximizable = w.minimizable = w.closable = true;
        w.enabled = w.focused = true;
        return w;
    }();
    std::vector<MonitorInfo> monitor_list;
    std::vector<Popup> popups;
    bool status_area = true;
    std::vector<Tray> trays;
    std::vector<std::string> refreshed_trays;
    std::vector<std::string> removed_trays;

    // Whatever status run() should return; it is default-constructed until a test sets it.
    Status run_result;
    std::vector<std::string> scripts;
    std::optional<std::vector<std::string>> open_answer;
    std::optional<std::string> save_answer;
    // The answer given to every message box until a test changes it.
    bool message_answer = true;
    std::optional<OpenDialogOptions> last_open;
    std::optional<SaveDialogOptions> last_save;
    std::optional<MessageBoxOptions> last_message;
    std::vector<std::string> opened;
    std::vector<std::string> revealed;
    int relaunches = 0;
};

// A fresh, empty folder removed again at the end of the test.
class TempFolder {
  public:
    TempFolder() {
        std::string pattern =
            (std::filesystem::temp_directory_path() / "tallyfin-shell-XXXXXX").string();
        // mkdtemp replaces the XXXXXX in the writable buffer with a unique name and creates that
        // directory with the same name.
        path_ = mkdtemp(pattern.data());
    }
    ~TempFolder() {
        // The error_code overload keeps the destructor from throwing if the removal fails.
        std::error_code ec;
        std::filesystem::remove_all(path_, ec);
    }
    const std::filesystem::path& path() const { return path_; }

  private:
    std::filesystem::path path_;
};

// A call as the application's page in the main window sends it.
inline PageMessage page_message(std::string body, std::function<void(std::string)> reply) {
    // The window label, the page origin and the page URL together describe a call from the main
    // window's page.
    return PageMessage{"main", kPageOrigin, "tallyfin://localhost/index.html", std::move(body),
                       std::move(reply)};
}

// Writes two lower-case digits per byte, high nibble first: "\x0a\xff" becomes "0aff". Reading
// each byte as unsigned char keeps bytes above 127 from shifting as negative values.
inline std::string hex(const std::string& bytes) {
    static const char* digits = "0123456789abcdef";
    std::string out;
    for (unsigned char c : bytes) {
        out += digits[c >> 4];
        out += digits[c & 15];
    }
    return out;
}

}  // namespace tallyfin::shell::testing
