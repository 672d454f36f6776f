/*
 * Builds the JavaScript that links a page to the shell, and the short scripts that bring events to
 * it later. `page_script` fills the placeholders of one fixed template with the window's values.
 * In the page, `invoke` then posts a JSON text holding the nonce, the command and its arguments,
 * and settles its promise from the JSON reply. Events take the opposite way:
 * `event_delivery_script` calls `__deliver`, which runs the handlers that `listen` stored. The
 * template must have run in a document before an event can reach it.
 */
#include "shell/page_script.hpp"

#include "common/endpoints.hpp"
#include "common/json.hpp"

namespace caldora {

namespace {

constexpr char const* kScript = R"JS((function () {
  'use strict';
  if (window.__CALDORA_IPC__) return;
  // Only the application's own top-level documents (the shell injects it nowhere else either).
  var ORIGINS = @ORIGINS@;
  var here = String(location.href);
  if (window.top !== window || !ORIGINS.some(function (o) { return here === o || here.indexOf(o + '/') === 0; })) return;
  var handlers = window.webkit && window.webkit.messageHandlers;
  var channel = handlers && handlers['@HANDLER@'];
  if (!channel) return;
  var post = channel.postMessage.bind(channel);
  var NONCE = @NONCE@;
  var LABEL = @LABEL@;
  var ENDPOINTS = Object.freeze(@ENDPOINTS@);

  // Bytes travel as arrays of 0-255.
  function wire(v) {
    if (v instanceof ArrayBuffer) return Array.from(new Uint8Array(v));
    if (ArrayBuffer.isView(v)) return Array.from(new Uint8Array(v.buffer, v.byteOffset, v.byteLength));
    if (Array.isArray(v)) return v.map(wire);
    if (v && typeof v === 'object' && typeof v.toJSON !== 'function') {
      var out = {};
      Object.keys(v).forEach(function (k) { out[k] = wire(v[k]); });
      return out;
    }
    return v;
  }

  function message(e) { return typeof e === 'string' ? e : String(e && e.message || e); }

  function invoke(cmd, args) {
    var body;
    try {
      body = JSON.stringify({ nonce: NONCE, cmd: String(cmd), args: args === undefined ? {} : wire(args) });
    } catch (e) {
      return Promise.reject(message(e));
    }
    return post(body).then(function (text) {
      var r = JSON.parse(text);
      if (r.ok) return r.value;
      throw r.error;
    }, function (e) { throw message(e); });
  }

  var listeners = new Map();
  var nextListener = 1;
  function unlisten(event, id) {
    if (!listeners.delete(id)) return Promise.resolve();
    return invoke('plugin:event|unlisten', { event: String(event), eventId: id }).catch(function () {});
  }
  function listen(event, handler) {
    var id = nextListener++;
    listeners.set(id, { event: String(event), handler: handler });
    return invoke('plugin:event|listen', { event: String(event), eventId: id }).then(function () {
      return function () { return unlisten(event, id); };
    }, function (e) { listeners.delete(id); throw e; });
  }
  function deliver(m) {
    listeners.forEach(function (l, id) {
      if (l.event !== m.event) return;
      try { l.handler({ event: m.event, payload: m.payload, id: id }); } catch (e) { console.error(e); }
    });
  }
  function emit(event, payload) {
    return invoke('plugin:event|emit', { event: String(event), payload: payload === undefined ? null : payload });
  }
  function emitTo(label, event, payload) {
    return invoke('plugin:event|emit_to', { target: String(label), event: String(event), payload: payload === undefined ? null : payload });
  }

  Object.defineProperty(window, '__CALDORA_IPC__', {
    value: Object.freeze({ invoke: invoke, listen: listen, unlisten: unlisten, emit: emit, emitTo: emitTo, windowLabel: LABEL, endpoints: ENDPOINTS, __deliver: deliver }),
    writable: false, configurable: false, enumerable: false
  });

  // Dialogs: alert shows the native message and returns at once; confirm answers with a promise.
  window.alert = function (text) {
    invoke('plugin:dialog|message', { message: text === undefined ? '' : String(text), kind: 'info' }).catch(function () {});
  };
  window.confirm = function (text) {
    return invoke('plugin:dialog|confirm', { message: text === undefined ? '' : String(text) });
  };

  // Notifications go through the system's notification service.
  var permission = 'default';
  invoke('plugin:notification|permission_state', {}).then(function (p) { permission = p; }, function () {});
  function CaldoraNotification(title, options) {
    options = options || {};
    this.title = String(title);
    this.body = options.body || '';
    this.icon = options.icon || '';
    this.tag = options.tag || '';
    var self = this;
    invoke('plugin:notification|notify', { options: { title: self.title, body: self.body, icon: self.icon || undefined } })
      .catch(function (e) { if (typeof self.onerror === 'function') self.onerror(e); });
  }
  CaldoraNotification.prototype.close = function () {};
  CaldoraNotification.prototype.addEventListener = function () {};
  CaldoraNotification.prototype.removeEventListener = function () {};
  Object.defineProperty(CaldoraNotification, 'permission', { get: function () { return permission; } });
  CaldoraNotification.requestPermission = function (callback) {
    return invoke('plugin:notification|request_permission', {}).then(function (p) {
      permission = p;
      if (typeof callback === 'function') callback(p);
      return p;
    });
  };
  Object.defineProperty(window, 'Notification', { value: CaldoraNotification, writable: true, configurable: true });

  // Links meant for a new window (target _blank, or Ctrl/Shift held) open in the system's handler.
  window.addEventListener('click', function (e) {
    if (e.defaultPrevented || e.button !== 0 || e.metaKey || e.altKey) return;
    var a = e.target && e.target.closest ? e.target.closest('a[href]') : null;
    if (!a) return;
    var url;
    try { url = new URL(a.href, location.href); } catch (_) { return; }
    if (!/^(https?|mailto|tel):$/.test(url.protocol)) return;
    if (a.target === '_blank' || e.ctrlKey || e.shiftKey) {
      e.preventDefault();
      invoke('plugin:opener|open_url', { url: url.href }).catch(function (err) { console.error('[opener]', err); });
    }
  });

  // Whether the focused field draws its own caret (its caret colour is transparent, as in the
  // editor), told on each change; focus moves fire focusout and focusin in one task, told once.
  var caretChannel = handlers['@CARET_HANDLER@'];
  if (caretChannel) {
    var ownCaret = false;
    var caretCheck = null;
    var checkCaret = function () {
      caretCheck = null;
      var el = document.activeElement;
      var own = !!el && el !== document.body && /^(transparent|rgba\(.*,\s*0\))$/.test(getComputedStyle(el).caretColor);
      if (own === ownCaret) return;
      ownCaret = own;
      caretChannel.postMessage(own);
    };
    var caretMoved = function () { if (caretCheck === null) caretCheck = setTimeout(checkCaret, 0); };
    document.addEventListener('focusin', caretMoved, true);
    document.addEventListener('focusout', caretMoved, true);
  }
})();
)JS";

// Replaces in place, working from left to right. `from` must not be empty: an empty text is found
// everywhere, and the loop would not end.
void replace_all(std::string& text, std::string_view from, std::string const& to)
{
    // The search goes on behind the inserted text, so a value that itself contains the placeholder
    // is not expanded again and cannot keep the loop running.
    for (auto pos = text.find(from); pos != std::string::npos; pos = text.find(from, pos + to.size()))
        text.replace(pos, from.size(), to);
}

} // namespace

// `origins` are compared as text with the page's address, so they are given without a trailing
// "/": the script adds one itself before it compares prefixes.
std::string page_script(std::string_view window_label, std::string_view nonce, json const& endpoints,
    std::vector<std::string> const& origins)
{
    std::string script = kScript;
    // The two handler names go between quotes that the template already has, so they must not
    // contain a quote or a backslash. This call does not touch "@CARET_HANDLER@", where an
    // underscore and not "@" stands before "HANDLER@".
    replace_all(script, "@HANDLER@", kIpcHandlerName);
    replace_all(script, "@CARET_HANDLER@", kCaretHandlerName);
    // The remaining values are written as JSON, which brings its own quotes and escapes: the label
    // main becomes "main" with its quotes, and a quote inside a value cannot end the string early.
    // The template therefore has no quotes around these placeholders.
    replace_all(script, "@NONCE@", dump_json(json(std::string(nonce))));
    replace_all(script, "@LABEL@", dump_json(json(std::string(window_label))));
    replace_all(script, "@ORIGINS@", dump_json(json(origins)));
    // Anything but an object, such as null, becomes {}, so the page can look up keys without
    // checking first.
    replace_all(script, "@ENDPOINTS@", dump_json(endpoints.is_object() ? endpoints : json::object()));
    return script;
}

json page_endpoints()
{
    // Starts as an object, not null, so the result is {} even when no key is set.
    json out = json::object();
    // Empty when the installation (or the test rig) sets nothing: the page's default holds.
    for (char const* key : { "typesetting.plantuml", "images.service", "images.openai", "images.tuzi", "images.openrouter",
             "images.siliconflow-image", "images.kling", "wechat.article" }) {
        std::string const origin = endpoint(key, "");
        // An unset key is left out rather than passed on as an empty address, so the page can tell
        // by its absence that its default applies.
        if (!origin.empty())
            out[key] = origin;
    }
    return out;
}

// `payload_json` must already be one complete JSON value, since it is pasted in unchanged. The
// event name is plain text and is encoded here.
std::string event_delivery_script(std::string_view event, std::string_view payload_json)
{
    // The check in front makes the script do nothing in a document without the interface, where
    // the call would otherwise throw.
    return "window.__CALDORA_IPC__&&window.__CALDORA_IPC__.__deliver({event:" + dump_json(json(std::string(event)))
        + ",payload:" + std::string(payload_json) + "});";
}

} // namespace caldora
