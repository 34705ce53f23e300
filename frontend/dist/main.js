// A first page for the native shell: it asks one command and shows the events
// that reach it. The real front end replaces it.
const bridge = window.__VUDOVOVEVIZ__;
const platform = document.getElementById("platform");
const events = document.getElementById("events");

const SHOWN_EVENTS = [
  "virelo://open-help-docs",
  "virelo://open-api-keys",
  "virelo://check-for-updates",
];

function showEvent(name, payload) {
  const empty = events.querySelector(".empty");
  if (empty) empty.remove();
  const item = document.createElement("li");
  item.textContent = `${name} ${JSON.stringify(payload)}`;
  events.append(item);
}

if (!bridge) {
  platform.textContent = "no native bridge";
  document.body.dataset.platformState = "error";
} else {
  for (const name of SHOWN_EVENTS) {
    bridge.listen(name, ({ event, payload }) => showEvent(event, payload));
  }
  bridge
    .invoke("virelo_desktop_platform")
    .then((value) => {
      platform.textContent = value;
      document.body.dataset.platformState = "ok";
    })
    .catch((error) => {
      platform.textContent = String(error);
      document.body.dataset.platformState = "error";
    });
}
