// Stand-in for the application's native bridge in the page tests: a fake file system behind the path and fs
// commands, a scripted discovery command whose answers the test can hold back, and a record of every call and
// console line. The test server loads it ahead of the page's module script, with window.__scenario already set.
(() => {
  const scenario = window.__scenario || {};
  const record = { calls: [], console: [], violations: [], fs_state: null };
  window.__record = record;

  function item_text(value) {
    if (typeof value === "string") return value;
    if (value instanceof Error) return String(value);
    try {
      return JSON.stringify(value);
    } catch {
      return String(value);
    }
  }
  for (const level of ["log", "error", "warn", "info", "debug"]) {
    const original = console[level].bind(console);
    console[level] = (...items) => {
      record.console.push({ level, items: items.map(item_text) });
      original(...items);
    };
  }
  window.addEventListener("error", (event) => {
    record.console.push({ level: "uncaught", items: [String(event.message)] });
  });
  window.addEventListener("unhandledrejection", (event) => {
    record.console.push({ level: "unhandled", items: [item_text(event.reason)] });
  });
  document.addEventListener("securitypolicyviolation", (event) => {
    record.violations.push(event.violatedDirective + " " + event.blockedURI);
  });
  if (scenario.remove_ids) {
    // Registered before the page's own listener, so the ids are gone when the page wires itself up.
    // Only the id goes; the element and its children stay where they are.
    document.addEventListener("DOMContentLoaded", () => {
      for (const id of scenario.remove_ids) document.getElementById(id)?.removeAttribute("id");
    });
  }
  if (scenario.broken_links) {
    // These links throw whenever the page sets an attribute: a drawing that cannot finish a slot.
    document.addEventListener("DOMContentLoaded", () => {
      for (const id of scenario.broken_links) {
        document.getElementById(id).setAttribute = () => {
          throw new Error("broken link element");
        };
      }
    });
  }
  if (scenario.bridge === false) return;

  const dirs = new Set(scenario.dirs || []);
  const files = new Map(Object.entries(scenario.files || {}).map(([p, b]) => [p, Uint8Array.from(b)]));
  window.__fake_fs = {
    dirs: () => [...dirs].sort(),
    file: (path) => (files.has(path) ? Array.from(files.get(path)) : null),
    remove: (path) => files.delete(path),
  };
  const parent = (path) => path.slice(0, path.lastIndexOf("/"));

  const gates = {};
  const opened = new Set();
  // A gated command waits until the test calls window.__release(name, index).
  window.__release = (name, index) => {
    const key = name + "#" + index;
    opened.add(key);
    if (gates[key]) gates[key]();
  };
  const counters = {};
  function gate(name) {
    const index = (counters[name] = (counters[name] || 0) + 1) - 1;
    const held = (scenario.hold || {})[name] || [];
    const key = name + "#" + index;
    if (!held.includes(index) || opened.has(key)) return { index, wait: Promise.resolve() };
    return { index, wait: new Promise((resolve) => (gates[key] = resolve)) };
  }

  const timeout_text = '{"server_address": ["Timeout: No response received"]}';
  const handlers = {
    "plugin:path|resolve_directory": (args) => {
      if (args.directory !== 14) throw "unknown base directory " + args.directory;
      return scenario.appdata;
    },
    "plugin:path|join": (args) => {
      if (!Array.isArray(args.paths) || args.paths.length !== 2) throw "join takes two paths here";
      return args.paths.join("/");
    },
    "plugin:fs|exists": (args) => dirs.has(args.path) || files.has(args.path),
    "plugin:fs|mkdir": (args) => {
      if (dirs.has(args.path) || files.has(args.path)) throw "File exists (os error 17)";
      if (!dirs.has(parent(args.path))) throw "No such file or directory (os error 2)";
      dirs.add(args.path);
      return null;
    },
    "plugin:fs|write_text_file": (args, options) => {
      if (!(args instanceof Uint8Array)) throw "write_text_file expects raw bytes";
      const path = decodeURIComponent(options.headers.path);
      if (!dirs.has(parent(path))) throw "No such file or directory (os error 2)";
      files.set(path, Uint8Array.from(args));
      return null;
    },
    "plugin:fs|read_text_file": (args) => {
      const bytes = files.get(args.path);
      if (!bytes) throw "No such file or directory (os error 2)";
      if (scenario.read_as === "array") return Array.from(bytes);
      if (scenario.read_as === "arraybuffer") return bytes.slice().buffer;
      return bytes.slice();
    },
    send_and_receive_udp: (args, options, index) => {
      const step = (scenario.udp || [])[index] || { answer: timeout_text };
      if ("reject" in step) throw step.reject;
      return step.answer;
    },
  };

  function describe_args(args) {
    if (args instanceof Uint8Array) return { bytes: Array.from(args) };
    return JSON.parse(JSON.stringify(args));
  }
  function describe_options(options) {
    if (options === undefined) return "<absent>";
    const headers = {};
    for (const [key, value] of Object.entries(options.headers || {})) {
      headers[key] = value === undefined ? "<undefined>" : value;
    }
    return { headers };
  }

  window.__nativeBridge = {
    invoke(name, args = {}, options) {
      record.calls.push({ name, args: describe_args(args), options: describe_options(options) });
      const { index, wait } = gate(name);
      return wait.then(() => {
        if (scenario.fail && name in scenario.fail) throw scenario.fail[name];
        const handler = handlers[name];
        if (!handler) throw "Command " + name + " not found";
        return handler(args, options, index);
      });
    },
  };
})();
