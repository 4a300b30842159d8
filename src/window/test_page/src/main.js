// Checks the window shell from inside its page and reports them to the test
// host through the command "test_report". Every check is a name and a value;
// the C++ test judges them.
import { invoke, listen, Channel } from "../../../../ui/src/bridge/ipc.ts";
import "./style.css";
import redPicture from "./red.png";

const started = performance.now();
invoke("first_script", {}).catch(() => {});

const results = {};

async function check(name, run) {
  try {
    results[name] = await run();
  } catch (error) {
    results[name] = { error: typeof error === "string" ? error : `thrown ${typeof error}: ${String(error)}` };
  }
}

async function rejection(promise) {
  try {
    await promise;
    return { resolved: true };
  } catch (error) {
    return { type: typeof error, text: String(error) };
  }
}

function delay(ms) {
  return new Promise((resolve) => setTimeout(resolve, ms));
}

async function waitFor(condition, ms) {
  const end = performance.now() + ms;
  while (!condition() && performance.now() < end) await delay(10);
  return condition();
}

async function run() {
  if (await invoke("should_restart", {})) {
    await invoke("plugin:process|restart", {});
    return;
  }
  await check("restarted", () => invoke("restarted", {}));
  await check("moduleUrl", () => import.meta.url);
  await check("dynamicImport", async () => (await import("./chunk.js")).CHUNK_VALUE);
  await check("secureContext", () => window.isSecureContext);
  await check("randomUUID", () => crypto.randomUUID());
  await check("previousRun", () => {
    const previous = localStorage.getItem("quenza-test-run");
    localStorage.setItem("quenza-test-run", String(Number(previous ?? "0") + 1));
    return previous;
  });
  await check("styleApplied", () => getComputedStyle(document.body).backgroundColor);
  await check("picture", async () => {
    const image = new Image();
    image.src = redPicture;
    await image.decode();
    return { src: redPicture, width: image.naturalWidth };
  });
  await check("scriptResponse", async () => {
    const response = await fetch(import.meta.url);
    return {
      status: response.status,
      contentType: response.headers.get("Content-Type"),
      allowOrigin: response.headers.get("Access-Control-Allow-Origin"),
      csp: response.headers.get("Content-Security-Policy"),
    };
  });
  await check("missingScript", async () => {
    const response = await fetch("/assets/missing-file.js");
    const text = await response.text();
    return { status: response.status, contentType: response.headers.get("Content-Type"), isEntry: text.includes("<div id=\"root\">") };
  });
  await check("invalidEscape", async () => {
    const response = await fetch("/assets/%FF%C3%28.js");
    return { status: response.status, isEntry: (await response.text()).includes("<div id=\"root\">") };
  });
  await check("folderDialog", async () => {
    const folder = await invoke("plugin:path|resolve_directory", { directory: 14 });
    const chosen = [];
    for (const accept of [true, false]) {
      const answer = invoke("plugin:dialog|open", { options: { directory: true, multiple: false, defaultPath: folder } });
      const answered = await invoke("answer_dialog", { accept, folder });
      chosen.push({ answered, path: await answer });
    }
    return chosen;
  });
  await check("echo", () => invoke("echo", { value: { list: [1, "é", null, true], nested: { x: 1.5 } } }));
  await check("ownFailure", () => rejection(invoke("fail", {})));
  await check("unknownCommand", () => rejection(invoke("no_such_command", {})));
  await check("refusedPlugin", () => rejection(invoke("plugin:window|set_title", { value: "x" })));
  await check("windowTitle", () => invoke("plugin:window|title", {}));
  await check("titleAfterAppend", async () => {
    await invoke("append_version", {});
    return invoke("plugin:window|title", {});
  });
  await check("malformedArgs", () =>
    rejection(window.webkit.messageHandlers.ipc.postMessage('{"cmd":"echo","args":[1]}')),
  );
  await check("notJson", () => rejection(window.webkit.messageHandlers.ipc.postMessage("not json")));
  await check("notText", () => rejection(window.webkit.messageHandlers.ipc.postMessage({ cmd: "echo" })));
  await check("appData", () => invoke("plugin:path|resolve_directory", { directory: 14 }));
  await check("storageRoundTrip", async () => {
    await invoke("plugin:fs|write_text_file", { path: "storage.json", data: '{"ok":true}', options: { baseDir: 14 } });
    const bytes = await invoke("plugin:fs|read_text_file", { path: "storage.json", options: { baseDir: 14 } });
    return new TextDecoder().decode(Uint8Array.from(bytes));
  });
  await check("forbiddenRead", () =>
    rejection(invoke("plugin:fs|read_text_file", { path: "../../../.bashrc", options: { baseDir: 14 } })),
  );
  await check("events", async () => {
    const received = [];
    const unlisten = await listen("burst", (event) => received.push(event.payload));
    await invoke("emit_burst", { count: 1000 });
    await waitFor(() => received.length >= 1000, 10000);
    unlisten();
    const inOrder = received.every((value, index) => value === index);
    return { count: received.length, inOrder };
  });
  await check("channel", async () => {
    const messages = [];
    const channel = new Channel((message) => messages.push(message));
    await invoke("channel_ping", { onEvent: channel });
    await waitFor(() => messages.length >= 3, 5000);
    return messages;
  });
  await check("roundTripMs", async () => {
    const rounds = 200;
    const start = performance.now();
    for (let i = 0; i < rounds; ++i) await invoke("echo", { i });
    return (performance.now() - start) / rounds;
  });
  await check("windowOpen", () => window.open("quenza://localhost/other.html") === null);
  await check("navigation", async () => {
    const before = location.href;
    location.href = "file:///etc/hostname";
    await delay(300);
    location.href = "http://127.0.0.1:47999/";
    await delay(300);
    location.href = "quenza://elsewhere/index.html";
    await delay(300);
    await invoke("load_uri_in_view", { uri: "file:///etc/hostname" });
    await delay(300);
    return { before, after: location.href };
  });
  await check("size", () => ({ width: window.innerWidth, height: window.innerHeight }));
  await check("shrink", () => invoke("try_resize", { width: 400, height: 300 }));
  await check("grow", () => invoke("try_resize", { width: 1000, height: 700 }));
  results.firstScriptMs = started;
  document.getElementById("root").textContent = "Checks done: " + Object.keys(results).length;
  await delay(100);
  await invoke("test_report", { results });
}

run();
