/*
 * Builds the JavaScript that reads a page or locates an element in it, plus the JSON for key
 * events; nothing here talks to the browser itself. The scripts are templates whose __NAME__
 * markers are filled by plain text substitution. A snapshot labels elements with refs,
 * refs_from_snapshot turns its result into a map, target_expression resolves a ref through that
 * map, and target_script embeds the outcome in a script that returns the element's centre. No
 * state is kept between calls: the caller holds the map, and since numbering restarts at e1 on
 * each snapshot, it must belong to the latest one.
 */
#include "browser/page_scripts.hpp"

#include "common/text.hpp"
#include "common/unicode_text.hpp"

#include <algorithm>

namespace caldora {

namespace {

std::string js_string(std::string const& text)
{
    return json(text).dump(-1, ' ', true, json::error_handler_t::replace);
}

// The marker must not be empty, as an empty search string matches everywhere and the loop would
// never end.
void replace_all(std::string& text, std::string const& what, std::string const& with)
{
    // The search resumes after the inserted text, so a value that contains its own marker is not
    // expanded again.
    for (auto pos = text.find(what); pos != std::string::npos; pos = text.find(what, pos + with.size()))
        text.replace(pos, what.size(), with);
}

// Shared helpers of both page scripts. cut() never ends inside a surrogate pair, so the value
// always crosses the protocol as valid UTF-8.
constexpr char const* kHelpers = R"JS(
  const norm = (s) => String(s == null ? '' : s).replace(/\s+/g, ' ').trim();
  const cut = (s, n) => {
    if (s.length <= n) return s;
    let t = s.slice(0, n);
    const last = t.charCodeAt(t.length - 1);
    if (last >= 0xD800 && last <= 0xDBFF) t = t.slice(0, -1);
    return t;
  };
  const textOf = (el, withAlt) => {
    const tag = el.tagName.toLowerCase();
    if (tag === 'input' || tag === 'textarea')
      return el.value || el.getAttribute('placeholder') || el.getAttribute('aria-label') || '';
    return el.getAttribute('aria-label') || el.innerText || el.textContent
      || (withAlt ? el.getAttribute('alt') : '') || el.getAttribute('title') || '';
  };
)JS";

constexpr char const* kStateScript = R"JS((() => ({
  sessionId: __SESSION__,
  url: location.href,
  title: document.title,
  viewport: { width: window.innerWidth, height: window.innerHeight },
  consoleLogs: []
}))())JS";

// Refs count only accepted elements, so they run e1, e2 and so on without gaps, up to e200. A
// selector comes from the id, else from the first non-empty attribute in the list, else from a
// path of nth-of-type steps that stops below body, such as "div:nth-of-type(1) >
// button:nth-of-type(3)". The limit applies to bodyText alone; element text has its own cap of
// 180.
constexpr char const* kSnapshotScript = R"JS((() => {
  const limit = __LIMIT__;
__HELPERS__
  const visible = (el) => {
    const cs = getComputedStyle(el);
    if (cs.display === 'none' || cs.visibility === 'hidden' || Number(cs.opacity) === 0) return false;
    const r = el.getBoundingClientRect();
    return r.width > 0 && r.height > 0;
  };
  const quote = (v) => String(v).replace(/["\\]/g, (c) => '\\' + c);
  const selectorFor = (el) => {
    const tag = el.tagName.toLowerCase();
    const id = el.getAttribute('id');
    if (id) return '#' + ((window.CSS && typeof CSS.escape === 'function') ? CSS.escape(id) : quote(id));
    for (const a of ['data-testid', 'data-test', 'aria-label', 'name', 'title']) {
      const v = el.getAttribute(a);
      if (v) return tag + '[' + a + '="' + quote(v) + '"]';
    }
    const steps = [];
    for (let cur = el; cur && cur.nodeType === 1 && cur !== document.body; cur = cur.parentElement) {
      const parent = cur.parentElement;
      if (!parent) break;
      let k = 0;
      for (const sib of parent.children) {
        if (sib.tagName === cur.tagName) k++;
        if (sib === cur) break;
      }
      steps.unshift(cur.tagName.toLowerCase() + ':nth-of-type(' + k + ')');
    }
    return steps.length ? steps.join(' > ') : tag;
  };
  const all = document.querySelectorAll('a, button, input, textarea, select, [role], [contenteditable="true"]');
  const elements = [];
  for (const el of all) {
    if (elements.length >= 200) break;
    if (!visible(el)) continue;
    const r = el.getBoundingClientRect();
    const tag = el.tagName.toLowerCase();
    elements.push({
      ref: 'e' + (elements.length + 1),
      selector: selectorFor(el),
      tag,
      role: el.getAttribute('role') || '',
      type: el.getAttribute('type') || '',
      name: el.getAttribute('name') || '',
      text: cut(norm(textOf(el, true)), 180),
      href: tag === 'a' && typeof el.href === 'string' ? el.href : '',
      disabled: el.disabled === true || el.getAttribute('aria-disabled') === 'true',
      rect: { x: Math.round(r.x), y: Math.round(r.y), width: Math.round(r.width), height: Math.round(r.height) }
    });
  }
  return {
    sessionId: __SESSION__,
    title: document.title,
    url: location.href,
    viewport: { width: window.innerWidth, height: window.innerHeight },
    consoleLogs: [],
    bodyText: cut(norm(document.body ? document.body.innerText : ''), limit),
    elements
  };
})())JS";

// A non-empty selector wins and text is then ignored; otherwise the first visible match in
// document order is taken, and with neither the script throws. Scrolling comes before measuring
// because the rectangle is relative to the viewport: left 100 and width 40 give x 120. Clearing
// happens only together with focus, and the input event is sent by hand since assigning value from
// script raises none.
constexpr char const* kTargetScript = R"JS((() => {
  const target = __TARGET__;
  const focus = __FOCUS__;
  const clear = __CLEAR__;
__HELPERS__
  let el = null;
  if (target.selector) {
    el = document.querySelector(target.selector);
  } else if (target.text) {
    const all = document.querySelectorAll('a, button, input, textarea, select, label, [role], [contenteditable="true"]');
    for (const c of all) {
      const cs = getComputedStyle(c);
      if (cs.display === 'none' || cs.visibility === 'hidden') continue;
      const r = c.getBoundingClientRect();
      if (!(r.width > 0 && r.height > 0)) continue;
      const t = norm(textOf(c, false));
      if (target.exact ? t === target.text : t.includes(target.text)) { el = c; break; }
    }
  }
  if (!el) throw new Error('找不到浏览器页面目标元素');
  el.scrollIntoView({ block: 'center', inline: 'center' });
  if (focus) {
    el.focus();
    if (clear) {
      if ('value' in el) {
        el.value = '';
        el.dispatchEvent(new Event('input', { bubbles: true }));
      } else if (el.isContentEditable) {
        el.textContent = '';
      }
    }
  }
  const r = el.getBoundingClientRect();
  return { x: r.left + r.width / 2, y: r.top + r.height / 2 };
})())JS";

} // namespace

std::string browser_state_script(std::string const& session_id)
{
    std::string s = kStateScript;
    replace_all(s, "__SESSION__", js_string(session_id));
    return s;
}

std::string snapshot_script(std::string const& session_id, std::uint32_t max_chars)
{
    std::string s = kSnapshotScript;
    replace_all(s, "__HELPERS__", kHelpers);
    replace_all(s, "__LIMIT__", std::to_string(max_chars));
    // Caller text goes in last, so a session id that happens to contain another marker stays as it
    // is.
    replace_all(s, "__SESSION__", js_string(session_id));
    return s;
}

std::uint32_t snapshot_limit(std::optional<std::uint64_t> max_chars)
{
    if (!max_chars)
        return 12000;
    // Clamping in 64 bits before narrowing matters: 4294967297 gives 30000, where a cast first
    // would wrap it to 1 and give 1000.
    return static_cast<std::uint32_t>(std::clamp<std::uint64_t>(*max_chars, 1000, 30000));
}

// Tolerates any shape of input: without an elements array the map is empty, and malformed entries
// are skipped one by one.
ElementRefs refs_from_snapshot(json const& snapshot)
{
    ElementRefs refs;
    if (!snapshot.is_object())
        return refs;
    auto elements = snapshot.find("elements");
    if (elements == snapshot.end() || !elements->is_array())
        return refs;
    for (auto const& e : *elements) {
        if (!e.is_object())
            continue;
        auto ref = e.find("ref");
        auto selector = e.find("selector");
        if (ref == e.end() || selector == e.end() || !ref->is_string() || !selector->is_string())
            continue;
        // With a repeated ref the later entry replaces the earlier one.
        refs[ref->get<std::string>()] = selector->get<std::string>();
    }
    return refs;
}

// A non-blank ref overrides the selector, and a blank one counts as absent. If ref, selector and
// text are all empty this still succeeds; the failure then comes from the page script.
Result<std::string> target_expression(std::optional<std::string> const& ref_id, std::optional<std::string> const& selector,
    std::optional<std::string> const& text, bool exact, ElementRefs const& refs)
{
    std::string chosen = selector.value_or("");
    if (ref_id) {
        std::string ref = unicode::trim_unicode(*ref_id);
        if (!ref.empty()) {
            auto it = refs.find(ref);
            // An unknown ref is an error even when a selector was also given, so the call never
            // falls back to a different element.
            if (it == refs.end())
                return Error { "元素引用不存在或已过期: " + quote_prefix(ref) + "，请重新调用 browser_snapshot" };
            chosen = it->second;
        }
    }
    json description = json::object();
    description["exact"] = exact;
    description["selector"] = unicode::trim_unicode(chosen);
    description["text"] = text ? unicode::trim_unicode(*text) : std::string();
    return description.dump(-1, ' ', true, json::error_handler_t::replace);
}

// The description is inserted as a JavaScript expression, so it must be the JSON object made by
// target_expression, not free text.
std::string target_script(std::string const& description, bool focus, bool clear)
{
    std::string s = kTargetScript;
    replace_all(s, "__HELPERS__", kHelpers);
    replace_all(s, "__FOCUS__", focus ? "true" : "false");
    replace_all(s, "__CLEAR__", clear ? "true" : "false");
    // Filled last for the same reason as the session id: the description carries caller text that
    // may look like a marker.
    replace_all(s, "__TARGET__", description);
    return s;
}

// The last non-empty part is the key and the parts before it are modifiers, so "ctrl+shift+a"
// gives key "a" with modifiers 2 | 8 = 10.
json key_event_payload(std::string const& combination, std::string const& type)
{
    std::vector<std::string> parts;
    for (auto const& p : split(combination, '+')) {
        std::string t = unicode::trim_unicode(p);
        if (!t.empty())
            parts.push_back(std::move(t));
    }
    std::string key;
    int modifiers = 0;
    if (parts.empty()) {
        // Reached when splitting leaves nothing, as with "+" alone, which is then the key itself,
        // or with blank input, which gives an empty key.
        key = unicode::trim_unicode(combination);
    } else {
        key = parts.back();
        // Bits are combined with OR, so repeating a modifier changes nothing. Unrecognized names
        // such as "Fn" are ignored.
        for (std::size_t i = 0; i + 1 < parts.size(); ++i) {
            std::string m = to_lower_ascii(parts[i]);
            if (m == "alt" || m == "option")
                modifiers |= 1;
            else if (m == "ctrl" || m == "control")
                modifiers |= 2;
            else if (m == "meta" || m == "cmd" || m == "command")
                modifiers |= 4;
            else if (m == "shift")
                modifiers |= 8;
        }
    }

    struct Named {
        char const* names[2];
        char const* value;
        int code;
        char const* text;
    };
    // Names must be lower case because the key is lowered before comparison. The text column is
    // sent whatever the modifiers, so Cmd+Enter still carries "\r".
    static Named const named[] = {
        { { "tab", nullptr }, "Tab", 9, "\t" },
        { { "enter", "return" }, "Enter", 13, "\r" },
        { { "esc", "escape" }, "Escape", 27, "" },
        { { "backspace", nullptr }, "Backspace", 8, "" },
        { { "delete", nullptr }, "Delete", 46, "" },
        { { "up", "arrowup" }, "ArrowUp", 38, "" },
        { { "down", "arrowdown" }, "ArrowDown", 40, "" },
        { { "left", "arrowleft" }, "ArrowLeft", 37, "" },
        { { "right", "arrowright" }, "ArrowRight", 39, "" },
    };
    // These defaults stand for keys matched by neither step below: "F5" keeps its name as key and
    // code, with virtual key 0 and no text.
    std::string k = key, code = key, text;
    int vk = 0;
    std::string lower = to_lower_ascii(key);
    bool found = false;
    for (auto const& n : named) {
        // The null check is required, since comparing a std::string with a null pointer is
        // undefined behaviour.
        if (lower == n.names[0] || (n.names[1] && lower == n.names[1])) {
            k = code = n.value;
            vk = n.code;
            text = n.text;
            found = true;
            break;
        }
    }
    // The size is in bytes, so a non-ASCII character such as "é", two bytes in UTF-8, does not
    // enter here.
    if (!found && key.size() == 1 && static_cast<unsigned char>(key[0]) < 0x80) {
        char c = key[0];
        char upper = (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
        code = std::string("Key") + upper;
        // Upper-case ASCII letters equal their virtual key codes, so "a" and "A" both give 65,
        // while key keeps the case typed.
        vk = static_cast<unsigned char>(upper);
        // With a modifier held the key acts as a shortcut and must not insert a character.
        text = modifiers == 0 ? key : std::string();
    }
    json payload = json::object();
    payload["type"] = type;
    payload["key"] = k;
    payload["code"] = code;
    payload["windowsVirtualKeyCode"] = vk;
    payload["nativeVirtualKeyCode"] = vk;
    payload["modifiers"] = modifiers;
    payload["text"] = type == "keyDown" ? text : std::string();
    return payload;
}

} // namespace caldora
