/*
 * When TALLYFIN_STARTUP_TRACE is defined, writes startup timing lines of the form "startup-trace
 * <ms> <what> <detail>" to stderr, with milliseconds counted from the process start read from
 * /proc. trace_page_calls injects a script that records page events, and trace_view hooks the web
 * view's load and draw signals. Once a load commits, the paint probe is polled every 10 ms until a
 * first contentful paint exists. The page's timings are then converted to process-relative
 * milliseconds and printed, and the GTK main loop quits 500 ms later.
 */
#include "shell/gtk/startup_trace.hpp"

#ifdef TALLYFIN_STARTUP_TRACE
#include <gtk/gtk.h>
#include <unistd.h>

#include <cstdio>
#include <ctime>
#include <fstream>
#include <iterator>
#include <string>

#include <nlohmann/json.hpp>

namespace tallyfin::shell::gtk {

namespace {

// The process's start, in milliseconds of the boot-time clock: /proc gives
// it in clock ticks since boot.
double process_start_ms() {
    // The command name in parentheses may hold spaces, so parsing starts after the last ')'
    // instead of splitting the whole line.
    std::ifstream in("/proc/self/stat");
    std::string stat((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::size_t close = stat.rfind(')');
    if (close == std::string::npos) {
        return 0;
    }
    // Field 22 (start time) is the 20th after the closing parenthesis.
    std::size_t at = close + 2;
    // close + 2 is the start of field 3, and each of the 19 passes skips one space, so at ends on
    // field 22.
    for (int field = 3; field < 22 && at != std::string::npos; ++field) {
        at = stat.find(' ', at);
        if (at != std::string::npos) {
            ++at;
        }
    }
    if (at == std::string::npos) {
        return 0;
    }
    // Clock ticks become milliseconds; for example, 250 ticks at 100 ticks a second give 2500 ms.
    return std::stod(stat.substr(at)) * 1000.0 / static_cast<double>(sysconf(_SC_CLK_TCK));
}

// For example, 2 s and 500000 ns give 2000.5 ms.
double clock_ms(clockid_t clock) {
    timespec now{};
    clock_gettime(clock, &now);
    return static_cast<double>(now.tv_sec) * 1000.0 + static_cast<double>(now.tv_nsec) / 1e6;
}

double since_start_ms() {
    // Read once on the first call; CLOCK_BOOTTIME counts from boot like /proc's start time, so the
    // difference is the time elapsed since the process started.
    static const double start = process_start_ms();
    return clock_ms(CLOCK_BOOTTIME) - start;
}

// A wall-clock time (milliseconds since the epoch, as the page's clock gives
// them) as milliseconds since the process started.
double trace_ms_from_epoch(double epoch_ms) {
    // Realtime now minus elapsed time gives the wall time of the process start; with 10000 now and
    // 300 elapsed, a page time of 9900 becomes 200.
    return epoch_ms - (clock_ms(CLOCK_REALTIME) - since_start_ms());
}

// The trace build's probes: the view's load stages, its first draws, and
// the page's own timings once its first content is painted, after which the
// program ends.
constexpr const char* kPaintProbe = R"JS((() => {
  const p = performance.getEntriesByType('paint');
  if (!p.find((e) => e.name === 'first-contentful-paint')) return null;
  const at = (t) => performance.timeOrigin + t;
  const nav = performance.getEntriesByType('navigation')[0] || {};
  const out = [['navigation-start', at(0)]];
  for (const k of ['responseEnd', 'domInteractive', 'domContentLoadedEventEnd', 'loadEventEnd'])
    if (nav[k]) out.push(['page-' + k, at(nav[k])]);
  for (const r of performance.getEntriesByType('resource'))
    out.push(['resource ' + r.name, at(r.startTime), at(r.responseEnd)]);
  for (const m of performance.getEntriesByType('mark')) out.push(['page-mark ' + m.name, at(m.startTime)]);
  for (const [t, what] of window.__startupCalls || []) out.push([what, at(t)]);
  for (const e of p) out.push([e.name, at(e.startTime)]);
  return JSON.stringify(out);
})())JS";

// Notes each call the page sends and each answer it gets, by the first
// characters of the message.
constexpr const char* kCallProbe = R"JS((() => {
  const calls = (window.__startupCalls = []);
  const note = (kind) => (e) => {
    const d = String(e.detail);
    calls.push([performance.now(), kind + ' ' + d.slice(0, 90).replace(/\s+/g, ' ')]);
  };
  document.addEventListener('tallyfin:call', note('page-call'), true);
  document.addEventListener('tallyfin:reply', note('page-reply'), true);
  document.addEventListener('DOMContentLoaded', () => calls.push([performance.now(), 'page-dom-content-loaded']));
  let texted = false;
  new MutationObserver((_, observer) => {
    const root = document.getElementById('root');
    if (!texted && root && root.textContent.trim()) {
      texted = true;
      calls.push([performance.now(), 'page-text-in-document']);
      observer.disconnect();
    }
  }).observe(document, { childList: true, subtree: true });
})())JS";

void probe_paint(WebKitWebView* view);

// A null or non-string result means the probe found no first contentful paint yet, or evaluation
// failed, and either way it is retried in 10 ms; the error is not collected.
void on_paint_probe(GObject* source, GAsyncResult* result, gpointer) {
    auto* view = WEBKIT_WEB_VIEW(source);
    JSCValue* value = webkit_web_view_evaluate_javascript_finish(view, result, nullptr);
    if (value == nullptr || !jsc_value_is_string(value)) {
        if (value != nullptr) {
            g_object_unref(value);
        }
        g_timeout_add(
            10,
            [](gpointer data) -> gboolean {
                probe_paint(WEBKIT_WEB_VIEW(data));
                return G_SOURCE_REMOVE;
            },
            view);
        return;
    }
    gchar* text = jsc_value_to_string(value);
    g_object_unref(value);
    // Parsed with exceptions turned off.
    nlohmann::json marks = nlohmann::json::parse(text, nullptr, false);
    g_free(text);
    for (const auto& mark : marks) {
        // Each mark is [name, time] or, for resources, [name, start, end], and the end is printed
        // as "until".
        std::string name = mark[0].get<std::string>();
        char detail[64];
        if (mark.size() > 2) {
            std::snprintf(detail, sizeof detail, "until %.1f",
                          trace_ms_from_epoch(mark[2].get<double>()));
        } else {
            detail[0] = '\0';
        }
        std::fprintf(stderr, "startup-trace %.1f %s %s\n",
                     trace_ms_from_epoch(mark[1].get<double>()), name.c_str(), detail);
    }
    // Let a few more frames reach the window, then end.
    g_timeout_add(
        500,
        [](gpointer) -> gboolean {
            trace_mark("end");
            gtk_main_quit();
            return G_SOURCE_REMOVE;
        },
        nullptr);
}

void probe_paint(WebKitWebView* view) {
    webkit_web_view_evaluate_javascript(view, kPaintProbe, -1, nullptr, nullptr, nullptr,
                                        on_paint_probe, nullptr);
}

// kNames is indexed by the event's value, so it relies on WebKit's order of started, redirected,
// committed and finished from zero.
void on_trace_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer) {
    static const char* const kNames[] = {"load-started", "load-redirected", "load-committed",
                                         "load-finished"};
    trace_mark(kNames[event]);
    if (event == WEBKIT_LOAD_COMMITTED) {
        probe_paint(view);
    }
}

gboolean on_trace_draw(GtkWidget*, cairo_t*, gpointer) {
    // The counter is shared by every traced view, so only the first eight draws overall are
    // printed; returning FALSE lets the normal draw go on.
    static int draws = 0;
    if (draws++ < 8) {
        trace_mark("view-draw");
    }
    return FALSE;
}

}  // namespace

void trace_mark(std::string_view what, std::string_view detail) {
    std::string line = "startup-trace ";
    char ms[32];
    std::snprintf(ms, sizeof ms, "%.1f ", since_start_ms());
    line.append(ms).append(what).append(" ").append(detail).append("\n");
    std::fputs(line.c_str(), stderr);
    // Flushed so each line is out even if the program ends right after.
    std::fflush(stderr);
}

// Injected at document start in the top frame, so the listeners exist before page scripts run; it
// affects only pages loaded after it is added.
void trace_page_calls(WebKitUserContentManager* content) {
    WebKitUserScript* script =
        webkit_user_script_new(kCallProbe, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                               WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    webkit_user_content_manager_add_script(content, script);
    // The content manager keeps its own reference to the script.
    webkit_user_script_unref(script);
}

void trace_view(WebKitWebView* view) {
    g_signal_connect(view, "load-changed", G_CALLBACK(on_trace_load_changed), nullptr);
    g_signal_connect(view, "draw", G_CALLBACK(on_trace_draw), nullptr);
}

}  // namespace tallyfin::shell::gtk
#endif
