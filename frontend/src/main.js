// Page script: reads the saved servers from config.json, runs discovery passes and draws the seven server slots.

const SLOT_COUNT = 7;
// The path service's number for the application data directory.
const APP_DATA_DIRECTORY = 14;
const SETTINGS_FILE_NAME = "config.json";
const DEFAULT_SETTINGS_TEXT = '{ "server_address": [""] }';
const PLACEHOLDER = "Looking for servers...";
const CALL_FAILURE_NOTICE = "Failed to call native function: ";
const BROWSER_NOTICE =
  "Find Ravolen Servers works only from Ravolen application, not from the web browser.";
// The settings file's text goes to the log up to this many characters.
const LOGGED_SETTINGS_LIMIT = 4096;
// An entry that the usual serialisation cannot take is shown up to this many characters.
const SHOWN_TEXT_LIMIT = 256;

// Calls a native command or service command; outside the application the call fails at once.
function invoke(name, args = {}, options) {
  const bridge = window.__nativeBridge;
  if (!bridge) {
    return Promise.reject(new Error("The native bridge is not available."));
  }
  return bridge.invoke(name, args, options);
}

// The file-system service answers a read with a byte buffer or with an array of byte values.
function decode_bytes(bytes) {
  // The default decoder drops a leading byte-order mark and replaces malformed sequences with U+FFFD.
  const decoder = new TextDecoder();
  if (bytes instanceof ArrayBuffer || ArrayBuffer.isView(bytes)) {
    return decoder.decode(bytes);
  }
  if (Array.isArray(bytes)) {
    return decoder.decode(Uint8Array.from(bytes));
  }
  throw new TypeError("The file-system service answered a read with no bytes.");
}

// The text travels as raw bytes; the path and the (absent) write options travel as request headers.
function write_text_file(path, text) {
  return invoke("plugin:fs|write_text_file", new TextEncoder().encode(text), {
    headers: {
      path: encodeURIComponent(path),
      options: JSON.stringify(undefined),
    },
  });
}

// Finds or creates config.json in the application data directory and parses it.
// Never fails: every failure is logged and gives undefined.
export async function load_settings() {
  try {
    const directory = await invoke("plugin:path|resolve_directory", {
      directory: APP_DATA_DIRECTORY,
    });
    if (!(await invoke("plugin:fs|exists", { path: directory }))) {
      await invoke("plugin:fs|mkdir", { path: directory });
      console.log("Created app data directory:", directory);
    }

    const file = await invoke("plugin:path|join", {
      paths: [directory, SETTINGS_FILE_NAME],
    });
    if (!(await invoke("plugin:fs|exists", { path: file }))) {
      await write_text_file(file, DEFAULT_SETTINGS_TEXT);
      console.log("Created default config file:", file);
    }

    const text = decode_bytes(await invoke("plugin:fs|read_text_file", { path: file }));
    if (text === "") {
      console.error("Error reading config file:", file);
      return undefined;
    }
    console.log("Config file content:", cut_text(text, LOGGED_SETTINGS_LIMIT));
    return JSON.parse(text);
  } catch (error) {
    console.error("Error reading or creating config file:", error);
    return undefined;
  }
}

// The entries that a server_address value holds: an array's elements, or one non-empty text.
// Anything else, the empty values among it, holds none.
function address_entries(value) {
  if (Array.isArray(value)) {
    return value;
  }
  if (typeof value === "string" && value !== "") {
    return [value];
  }
  return [];
}

function server_address_of(value) {
  if (value === null || typeof value !== "object" || Array.isArray(value)) {
    return undefined;
  }
  return value.server_address;
}

// "", null, false and 0 leave their slot blank.
function is_empty_entry(entry) {
  return entry === "" || entry === null || entry === false || entry === 0;
}

function cut_text(text, limit) {
  if (text.length <= limit) {
    return text;
  }
  return text.slice(0, limit) + "... (" + (text.length - limit) + " more characters)";
}

// A closing bracket, comma or member name that bounded_json_text still has to write.
class PendingText {
  constructor(text) {
    this.text = text;
  }
}

// The JSON text of a value written without recursion and cut after SHOWN_TEXT_LIMIT characters: for values
// nested too deep for JSON.stringify, which then throws a RangeError.
function bounded_json_text(value) {
  let text = "";
  const pending = [value];
  while (pending.length > 0 && text.length <= SHOWN_TEXT_LIMIT) {
    const item = pending.pop();
    if (item instanceof PendingText) {
      text += item.text;
    } else if (Array.isArray(item)) {
      text += "[";
      pending.push(new PendingText("]"));
      for (let i = item.length - 1; i >= 0; i--) {
        pending.push(item[i]);
        if (i > 0) pending.push(new PendingText(","));
      }
    } else if (item !== null && typeof item === "object") {
      text += "{";
      pending.push(new PendingText("}"));
      const keys = Object.keys(item);
      for (let i = keys.length - 1; i >= 0; i--) {
        pending.push(item[keys[i]]);
        pending.push(new PendingText(JSON.stringify(keys[i]) + ":"));
        if (i > 0) pending.push(new PendingText(","));
      }
    } else {
      text += JSON.stringify(item) ?? "null";
    }
  }
  return pending.length > 0 || text.length > SHOWN_TEXT_LIMIT ? text.slice(0, SHOWN_TEXT_LIMIT) + "..." : text;
}

function entry_text(entry) {
  if (typeof entry === "string") {
    return entry;
  }
  try {
    return JSON.stringify(entry);
  } catch {
    return bounded_json_text(entry);
  }
}

// A bare numeric address becomes an http link; anything else is shown unchanged.
// Values that are no text (numbers, objects) are shown as their JSON text.
function shown_form(entry) {
  const text = entry_text(entry);
  return /^[0-9]/.test(text) ? "http://" + text : text;
}

function draw_slot(link, content, entry) {
  if (entry === undefined || is_empty_entry(entry)) {
    link.setAttribute("href", "#");
    content.textContent = "";
  } else {
    const shown = shown_form(entry);
    link.setAttribute("href", shown);
    content.textContent = shown;
  }
}

// Draws the seven slots from the list. Drops one leading empty text from the list itself.
// A slot that cannot be drawn is left blank and logged; the other slots are still drawn.
export function render_server_links(entries) {
  if (entries.length > 0 && entries[0] === "") {
    entries.shift();
  }
  for (let n = 1; n <= SLOT_COUNT; n++) {
    const link_id = "serverLink" + n;
    const link = document.getElementById(link_id);
    if (!link) {
      console.error("Element id " + link_id + " was not found.");
      continue;
    }
    const content_id = "serverContent" + n;
    const content = document.getElementById(content_id);
    if (!content) {
      console.error("Element id " + content_id + "  was not found.");
      continue;
    }
    try {
      draw_slot(link, content, entries[n - 1]);
    } catch (error) {
      console.error("Failed to draw server slot " + n + ":", error);
      content.textContent = "";
    }
  }
}

// One discovery pass: saved servers and the placeholder first, then the saved and the discovered servers.
// Passes are independent; the slots show whatever the latest drawing or notice wrote.
export async function run_discovery_pass() {
  const settings = await load_settings();

  const content = document.getElementById("serverContent1");
  if (!content) {
    console.error("Element id 'serverContent' was not found.");
    return;
  }
  const link = document.getElementById("serverLink1");
  if (!link) {
    console.error("Element id 'serverLink' was not found.");
    return;
  }
  if (!window.__nativeBridge) {
    content.textContent = BROWSER_NOTICE;
    return;
  }

  const entries = address_entries(server_address_of(settings));
  entries.push(PLACEHOLDER);
  render_server_links(entries);

  let answer;
  try {
    answer = await invoke("send_and_receive_udp", {});
  } catch (error) {
    console.error("Failed to call native function:", error);
    content.textContent = CALL_FAILURE_NOTICE + String(error);
    return;
  }
  entries.pop();

  let result;
  try {
    result = JSON.parse(answer);
  } catch (error) {
    console.error("Failed to parse native function response as JSON:", error, answer);
    content.textContent = CALL_FAILURE_NOTICE + error.message + " - response: " + answer;
    return;
  }
  console.log("Response from native function:", result);

  entries.push(...address_entries(server_address_of(result)));
  render_server_links(entries);
}

document.addEventListener("DOMContentLoaded", () => {
  const button = document.getElementById("startServerButton");
  if (button) {
    button.addEventListener("click", () => {
      run_discovery_pass();
    });
  }
  setTimeout(run_discovery_pass, 50);
});
