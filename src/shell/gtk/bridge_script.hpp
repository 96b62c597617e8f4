// The script that the shell places in every frame of the web view, in a
// script world of its own that the page cannot reach into.
#pragma once

namespace tallyfin::shell::gtk {

// The world that alone holds the message handler "tallyfin".
inline constexpr const char* kBridgeWorld = "tallyfin-bridge";
inline constexpr const char* kMessageHandler = "tallyfin";

// Takes the page's "tallyfin:call" events (detail: "{id}:{message JSON}"),
// cancels them to show that the shell is there, posts the message with the
// frame's own origin to the shell, and answers with a "tallyfin:reply" event
// (detail: "{id}:{answer envelope JSON}"). The origin is read in this world,
// so the page cannot forge it.
inline constexpr const char* kBridgeScript = R"JS((() => {
  const handlers = window.webkit && window.webkit.messageHandlers;
  const handler = handlers && handlers.tallyfin;
  if (!handler) return;
  const answer = (id, text) => {
    document.dispatchEvent(new CustomEvent('tallyfin:reply', { detail: id + ':' + text }));
  };
  document.addEventListener('tallyfin:call', (event) => {
    const text = event.detail;
    if (typeof text !== 'string') return;
    const colon = text.indexOf(':');
    if (colon <= 0) return;
    event.preventDefault();
    const id = text.slice(0, colon);
    let sent;
    try {
      sent = handler.postMessage({ origin: String(window.origin), body: text.slice(colon + 1) });
    } catch (error) {
      sent = Promise.reject(error);
    }
    Promise.resolve(sent).then(
      (reply) => answer(id, String(reply)),
      (error) => answer(id, JSON.stringify({ ok: false, error: String((error && error.message) || error) })),
    );
  });
})();)JS";

}  // namespace tallyfin::shell::gtk
