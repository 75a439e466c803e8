// The start page's own script (src/splash.js) in a page of stand-ins: its retry ladder, the wait a
// server asks for, its notices and its attempt counter. Run by node; exits 1 on the first
// failed case.
"use strict";
const assert = require("assert");
const fs = require("fs");
const path = require("path");
const vm = require("vm");

const source = fs.readFileSync(path.join(__dirname, "../../../src/splash.js"), "utf8");
const GAME = "https://duvarel.com/jogar/";

// Runs the script once with the given query and stored attempt count; returns the page.
function open(query, stored, { storageFails = false } = {}) {
  const elements = {};
  const element = (id) =>
    (elements[id] ??= { id, hidden: id !== "loading", textContent: "", listeners: {},
                        addEventListener(type, fn) { this.listeners[type] = fn; } });
  const storage = new Map(stored === undefined ? [] : [["dv-tentativas", stored]]);
  const guard = (fn) => (...args) => {
    if (storageFails) throw new Error("storage refused");
    return fn(...args);
  };
  const page = { elements, storage, left: [], timers: [], intervals: [] };
  const sandbox = {
    window: { DUVAREL_CONFIG: { productName: "Duvarel", version: "1.0.0", gameUrl: GAME },
              addEventListener(type, fn) { page.windowListeners = { ...page.windowListeners, [type]: fn }; } },
    document: {
      getElementById: element,
      querySelector: () => null,
      visibilityState: "hidden",
      addEventListener() {},
    },
    location: { search: query, replace: (url) => page.left.push(url) },
    sessionStorage: {
      getItem: guard((k) => (storage.has(k) ? storage.get(k) : null)),
      setItem: guard((k, v) => storage.set(k, String(v))),
      removeItem: guard((k) => storage.delete(k)),
    },
    URLSearchParams,
    Promise,
    requestAnimationFrame: () => {},
    setTimeout: (fn, ms) => page.timers.push({ fn, ms }),
    setInterval: (fn, ms) => (page.intervals.push({ fn, ms, live: true }), page.intervals.length),
    clearInterval: (n) => (page.intervals[n - 1].live = false),
  };
  vm.runInNewContext(source, sandbox);
  page.tick = () => page.intervals.filter((i) => i.live).forEach((i) => i.fn());
  return page;
}

const cases = [];
const test = (name, fn) => cases.push([name, fn]);

test("the ladder: 3, 5, 10, 20, then every 30 seconds", () => {
  const expected = [3, 5, 10, 20, 30, 30, 30];
  expected.forEach((wait, attempt) => {
    const page = open("?erro=1", attempt === 0 ? undefined : String(attempt));
    assert.strictEqual(page.elements.count.textContent, String(wait), `attempt ${attempt}`);
    assert.strictEqual(page.storage.get("dv-tentativas"), String(attempt + 1), `attempt ${attempt}`);
  });
});

test("a server's wait counts when longer than the ladder's", () => {
  const rows = [
    ["?erro=1&causa=servidor&espera=7", "0", "7"],
    ["?erro=1&causa=servidor&espera=7", "3", "20"],
    ["?erro=1&causa=servidor&espera=300", "9", "300"],
    ["?erro=1&causa=servidor&espera=x", "0", "3"],
    ["?erro=1&espera=-5", "1", "5"],
  ];
  for (const [query, stored, wait] of rows) {
    assert.strictEqual(open(query, stored).elements.count.textContent, wait, `${query} after ${stored}`);
  }
});

test("an unreadable or refused counter starts the ladder over", () => {
  for (const stored of ["x", "-3", ""]) {
    const page = open("?erro=1", stored);
    assert.strictEqual(page.elements.count.textContent, "3", JSON.stringify(stored));
    assert.strictEqual(page.storage.get("dv-tentativas"), "1");
  }
  assert.strictEqual(open("?erro=1", "2", { storageFails: true }).elements.count.textContent, "3");
});

test("the countdown goes back to the game when it ends, not before", () => {
  const page = open("?erro=1", "1");
  for (let i = 0; i < 4; i++) page.tick();
  assert.deepStrictEqual(page.left, []);
  assert.strictEqual(page.elements.count.textContent, "1");
  page.tick();
  assert.deepStrictEqual(page.left, [GAME]);
  page.tick();  // the countdown has stopped
  assert.deepStrictEqual(page.left, [GAME]);
});

test("the server's own notice, and the connection's", () => {
  assert.strictEqual(open("?erro=1&causa=servidor").elements["offline-title"].textContent,
                     "Servidor indisponível");
  assert.strictEqual(open("?erro=1").elements["offline-title"], undefined);  // the page's own text stays
  const page = open("?erro=1");
  assert.strictEqual(page.elements.offline.hidden, false);
  assert.strictEqual(page.elements.loading.hidden, true);
});

test("a notice waits for the player, with no countdown", () => {
  for (const mode of ["certificado", "resposta"]) {
    const page = open("?erro=" + mode, "4");
    assert.strictEqual(page.elements.notice.hidden, false, mode);
    assert.strictEqual(page.intervals.length, 0, mode);
    assert.strictEqual(page.storage.get("dv-tentativas"), "4", mode);  // not an attempt
    page.elements["try-again"].listeners.click();
    assert.deepStrictEqual(page.left, [GAME], mode);
  }
});

test("the way out is offered where the client asks for it, the ladder going on", () => {
  const cases = [
    ["?erro=resposta", "clear-data", true],
    ["?erro=certificado", "clear-data", false],
    ["?erro=certificado&limpar=1", "clear-data", true],
    ["?erro=1", "clear-data-offline", false],
    ["?erro=1&limpar=1", "clear-data-offline", true],
    ["?erro=1&causa=servidor&limpar=1", "clear-data-offline", true],
  ];
  for (const [query, id, offered] of cases) {
    const page = open(query);
    assert.strictEqual(page.elements[id] ? page.elements[id].hidden : true, !offered, query);
    if (offered) assert.strictEqual(typeof page.elements[id].listeners.click, "function", query);
    if (query.startsWith("?erro=1")) assert.strictEqual(page.intervals.length, 1, query);  // still counts down
  }
});

test("normal mode clears the counter and opens the game", () => {
  const page = open("", "5");
  assert.strictEqual(page.storage.has("dv-tentativas"), false);
  assert.deepStrictEqual(page.left, []);
  page.timers.find((t) => t.ms === 2000).fn();  // a window that paints nothing still moves on
  assert.deepStrictEqual(page.left, [GAME]);
  assert.strictEqual(page.elements.status.textContent, "Abrindo o jogo...");
});

let failed = 0;
for (const [name, fn] of cases) {
  try {
    fn();
    console.log("ok   " + name);
  } catch (e) {
    failed++;
    console.log("FAIL " + name + "\n     " + e.message.split("\n").join("\n     "));
  }
}
process.exit(failed ? 1 : 0);
