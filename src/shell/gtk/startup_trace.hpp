// Start-up trace of the trace build (amazon-tallyfin-startup-trace): marks
// written to standard error as milliseconds since the process started, so a
// benchmark can see where the time goes between launch and the first frame;
// the trace build ends half a second after the page's first content. In
// every other build the marks compile to nothing.
#pragma once

#include <webkit2/webkit2.h>

#include <string_view>

namespace tallyfin::shell::gtk {

#ifdef TALLYFIN_STARTUP_TRACE
// Writes "startup-trace <ms> <what> <detail>" to standard error.
void trace_mark(std::string_view what, std::string_view detail = {});
// Notes, in the page, each call it sends, each answer it gets and when its
// first text is in the document.
void trace_page_calls(WebKitUserContentManager* content);
// Marks the view's load stages and first draws, and once the page has
// painted its first content writes the page's own timings and ends.
void trace_view(WebKitWebView* view);
#else
inline void trace_mark(std::string_view, std::string_view = {}) {}
inline void trace_page_calls(WebKitUserContentManager*) {}
inline void trace_view(WebKitWebView*) {}
#endif

}  // namespace tallyfin::shell::gtk
