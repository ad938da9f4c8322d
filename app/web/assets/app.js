// The live page: a plain client of /api/events, /api/status and /api/devices.
// Every text from the server goes into the page through textContent, never as HTML.
"use strict";

const MaxRows = 1000;          // rows drawn at once; the filter narrows the rest
const PollInterval = 2000;     // ms between polls while events are cut
const EventsRetry = 10000;     // ms before trying events again

const state = {
  status: null,
  devices: new Map(),          // "nad|ip|port" -> device
  generation: null,
  sortKey: "nad",
  sortUp: true,
  filter: "",
  silentAfter: 60,
  mode: "",
};

const $ = (id) => document.getElementById(id);

function setText(id, text) {
  const element = $(id);
  const value = text === null || text === undefined ? "" : String(text);
  if (element.textContent !== value) element.textContent = value;
}

function shortTime(iso) {
  // "2026-12-15T17:05:07.123+01:00" -> "2026-12-15 17:05:07"
  return typeof iso === "string" ? iso.slice(0, 19).replace("T", " ") : "";
}

function deviceKey(device) {
  return device.nad + "|" + device.ip + "|" + device.port;
}

function applyDevices(list) {
  if (list.full || list.generation !== state.generation) state.devices.clear();
  state.generation = list.generation;
  for (const device of list.devices) {
    device.lastSeenMs = Date.parse(device.lastSeen);
    state.devices.set(deviceKey(device), device);
  }
}

function applyStatus(status) {
  state.status = status;
}

let renderPending = false;
function scheduleRender() {
  if (renderPending) return;
  renderPending = true;
  requestAnimationFrame(() => {
    renderPending = false;
    render();
  });
}

function render() {
  const status = state.status;
  if (status) {
    setText("title", status.title);
    document.title = status.title;
    setText("serverAddress", status.serverAddress);
    setText("port", status.port === null ? "" : status.port);
    setText("status", status.status);
    setText("connectionCount", status.connectionCount);
    setText("startedAt", shortTime(status.startedAt));
    const picture = "status_" + status.statusPicture + ".png";
    const img = $("statusPicture");
    if (img.getAttribute("src") !== picture) img.setAttribute("src", picture);
    img.alt = status.status;
    const last = status.lastConnection || {};
    setText("lastTime", shortTime(last.time));
    setText("lastIP", last.ip);
    setText("lastPort", last.port);
    setText("lastNAD", last.nad);
    setText("lastResponse", last.response);
    drawChart(status.lastHour || []);
  }
  renderDevices();
}

function compare(a, b) {
  const x = a[state.sortKey];
  const y = b[state.sortKey];
  let order;
  if (state.sortKey === "ip") order = ipNumber(x) - ipNumber(y);
  else if (typeof x === "number") order = x - y;
  else order = String(x).localeCompare(String(y));
  return state.sortUp ? order : -order;
}

function ipNumber(ip) {
  return String(ip).split(".").reduce((sum, part) => sum * 256 + Number(part), 0);
}

function matches(device, filter) {
  if (!filter) return true;
  return [device.nad, device.ip, device.port, device.lastResponse, device.firstSeen,
          device.lastSeen].some((value) => String(value).toLowerCase().includes(filter));
}

function renderDevices() {
  const now = Date.now();
  const silentMs = state.silentAfter * 1000;
  const filter = state.filter;
  const rows = [];
  let silent = 0;
  for (const device of state.devices.values()) {
    device.silent = now - device.lastSeenMs > silentMs;
    if (device.silent) silent++;
    if (matches(device, filter)) rows.push(device);
  }
  rows.sort(compare);
  setText("deviceCount", state.devices.size);
  let note = silent ? silent + " silent" : "";
  if (rows.length > MaxRows) note += (note ? ", " : "") + "showing " + MaxRows + " of " + rows.length;
  setText("silentCount", note);

  const body = document.createElement("tbody");
  for (const device of rows.slice(0, MaxRows)) {
    const row = document.createElement("tr");
    row.dataset.key = deviceKey(device);
    if (device.silent) row.className = "silent";
    for (const text of [device.nad, device.ip, device.port, shortTime(device.firstSeen),
                        shortTime(device.lastSeen), device.pushes, device.acks, device.naks,
                        device.timeouts, device.lastResponse]) {
      const cell = document.createElement("td");
      cell.textContent = String(text);
      row.appendChild(cell);
    }
    body.appendChild(row);
  }
  const table = $("devices");
  table.replaceChild(body, table.tBodies[0]);
  for (const th of table.tHead.rows[0].cells) {
    th.className = th.dataset.key === state.sortKey ? (state.sortUp ? "asc" : "desc") : "";
  }
}

function drawChart(minutes) {
  const canvas = $("chart");
  const context = canvas.getContext("2d");
  const width = canvas.width;
  const height = canvas.height;
  context.clearRect(0, 0, width, height);
  const nowMinute = Math.floor(Date.now() / 60000);
  let top = 1;
  for (const m of minutes) top = Math.max(top, m.ack + m.nak + m.timeout);
  const plotHeight = height - 18;
  const barWidth = width / 60;
  for (const m of minutes) {
    const age = nowMinute - Math.floor(Date.parse(m.minute) / 60000);
    if (age < 0 || age >= 60) continue;
    const x = width - (age + 1) * barWidth;
    let y = plotHeight;
    for (const [count, colour] of [[m.ack, "#38a169"], [m.nak, "#dd6b20"],
                                   [m.timeout, "#c53030"]]) {
      const h = (count / top) * (plotHeight - 4);
      context.fillStyle = colour;
      context.fillRect(x + 1, y - h, barWidth - 2, h);
      y -= h;
    }
  }
  context.fillStyle = "#52606d";
  context.font = "11px sans-serif";
  context.fillText("-60 min", 2, height - 4);
  context.fillText("now", width - 24, height - 4);
  context.fillText(String(top), 2, 11);
}

// ---- Updates: events first, polling while they are cut

let events = null;
let pollTimer = null;

function setMode(mode) {
  state.mode = mode;
  const live = $("live");
  live.textContent = mode === "events" ? "live" : mode === "polling" ? "polling" : "connecting…";
  live.className = "live " + mode;
}

function startEvents() {
  events = new EventSource("api/events");
  events.addEventListener("update", (message) => {
    const update = JSON.parse(message.data);
    applyStatus(update.status);
    applyDevices(update.devices);
    if (state.mode !== "events") {
      stopPolling();
      setMode("events");
    }
    scheduleRender();
  });
  events.onerror = () => {
    events.close();
    events = null;
    startPolling();
    setTimeout(startEvents, EventsRetry);
  };
}

async function pollOnce() {
  try {
    const [status, devices] = await Promise.all([
      fetch("api/status", {cache: "no-store"}).then((r) => r.json()),
      fetch("api/devices", {cache: "no-store"}).then((r) => r.json()),
    ]);
    applyStatus(status);
    applyDevices(devices);
    scheduleRender();
  } catch (error) {
    setText("live", "server unreachable");
  }
}

function startPolling() {
  if (pollTimer !== null) return;
  setMode("polling");
  pollOnce();
  pollTimer = setInterval(pollOnce, PollInterval);
}

function stopPolling() {
  if (pollTimer === null) return;
  clearInterval(pollTimer);
  pollTimer = null;
}

function start() {
  for (const th of $("devices").tHead.rows[0].cells) {
    th.addEventListener("click", () => {
      if (state.sortKey === th.dataset.key) state.sortUp = !state.sortUp;
      else {
        state.sortKey = th.dataset.key;
        state.sortUp = true;
      }
      renderDevices();
    });
  }
  $("filter").addEventListener("input", (e) => {
    state.filter = e.target.value.trim().toLowerCase();
    renderDevices();
  });
  $("silentAfter").addEventListener("input", (e) => {
    const seconds = Number(e.target.value);
    if (seconds > 0) {
      state.silentAfter = seconds;
      renderDevices();
    }
  });
  // Silence grows without any update: look again every second.
  setInterval(renderDevices, 1000);
  if (window.EventSource) startEvents();
  else startPolling();
}

start();
