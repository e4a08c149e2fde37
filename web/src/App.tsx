import { readHostInfo } from "./lib/host";

// The one page of the application. The shell opens it at every path (the main
// window at "/", the loading window at "/loading"), so it never depends on
// the path it was loaded from.
export function App() {
  const host = readHostInfo(window.__QUORVEL__);
  return (
    <main className="app">
      <h1>Quorvel Go</h1>
      <dl className="host-info">
        <dt>Platform</dt>
        <dd data-testid="platform">{host.platform}</dd>
        <dt>WSL</dt>
        <dd data-testid="wsl">{host.wsl ? "on" : "off"}</dd>
        <dt>Updater</dt>
        <dd data-testid="updater">{host.updaterEnabled ? "on" : "off"}</dd>
      </dl>
    </main>
  );
}
