// The script that the shell places in every frame of the web view, in a
// script world of its own that the page cannot reach into.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace tallyfin::shell::gtk {

// The world that alone holds the message handler "tallyfin".
inline constexpr const char* kBridgeWorld = "tallyfin-bridge";
inline constexpr const char* kMessageHandler = "tallyfin";

// A call longer than this many characters goes in parts of at most this
// many, each posted once the shell has taken the one before it; the shell
// answers each part but the last with kCallPartTaken.
inline constexpr std::size_t kCallPartChars = std::size_t{1} << 20;
inline constexpr std::string_view kCallPartTaken = R"({"ok":true,"part":"taken"})";

// Takes the page's "tallyfin:call" events (detail: "{id}:{message JSON}"),
// cancels them to show that the shell is there, posts the message with the
// frame's own origin to the shell, and answers with a "tallyfin:reply" event
// (detail: "{id}:{answer envelope JSON}"). The origin is read in this world,
// so the page cannot forge it. The parts of a long call carry {call, part,
// last}: the call's name, made of a key of the frame's own that the page
// cannot read, and the part's number; the first also its length in
// characters.
inline std::string bridge_script() {
    std::string script = R"JS((() => {
  const handlers = window.webkit && window.webkit.messageHandlers;
  const handler = handlers && handlers.tallyfin;
  if (!handler) return;
  const partChars = )JS";
    script += std::to_string(kCallPartChars);
    script += ";\n  const partTaken = '";
    script += kCallPartTaken;
    script += R"JS(';
  const frame = (() => {
    try {
      return Array.from(crypto.getRandomValues(new Uint32Array(4)), (n) => n.toString(16)).join('-');
    } catch {
      return String(Math.random()).slice(2) + '-' + String(Math.random()).slice(2);
    }
  })();
  let calls = 0;
  const answer = (id, text) => {
    document.dispatchEvent(new CustomEvent('tallyfin:reply', { detail: id + ':' + text }));
  };
  const post = (body, part) =>
    handler.postMessage(Object.assign({ origin: String(window.origin), body }, part));
  const postInParts = async (body) => {
    const call = frame + ':' + ++calls;
    for (let at = 0, part = 0; ; part++) {
      let end = Math.min(at + partChars, body.length);
      // Never between the two halves of a character.
      const code = body.charCodeAt(end - 1);
      if (end < body.length && code >= 0xd800 && code <= 0xdbff) end -= 1;
      const last = end === body.length;
      const reply = await post(body.slice(at, end),
        part === 0 ? { call, part, last, characters: body.length } : { call, part, last });
      if (last || reply !== partTaken) return reply;
      at = end;
    }
  };
  document.addEventListener('tallyfin:call', (event) => {
    const text = event.detail;
    if (typeof text !== 'string') return;
    const colon = text.indexOf(':');
    if (colon <= 0) return;
    event.preventDefault();
    const id = text.slice(0, colon);
    const body = text.slice(colon + 1);
    let sent;
    try {
      sent = body.length > partChars ? postInParts(body) : post(body, {});
    } catch (error) {
      sent = Promise.reject(error);
    }
    Promise.resolve(sent).then(
      (reply) => answer(id, String(reply)),
      (error) => answer(id, JSON.stringify({ ok: false, error: String((error && error.message) || error) })),
    );
  });
})();)JS";
    return script;
}

}  // namespace tallyfin::shell::gtk
