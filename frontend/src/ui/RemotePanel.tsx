import { useEffect, useState } from "preact/hooks";
import { linkView, remoteError, remoteForm, setRemoteEnabled, startRemoteControl } from "../gateway_state";
import { statusLine, type RemoteForm } from "../lib/gateway";

// The secrets are typed once and kept; like the API key they are never put
// back on screen.
export function RemotePanel() {
  useEffect(() => startRemoteControl(), []);
  const stored = remoteForm.value;
  const [tunnelId, setTunnelId] = useState(stored.tunnelId);
  const [deviceName, setDeviceName] = useState(stored.deviceName);
  const [brokerUrl, setBrokerUrl] = useState(stored.brokerUrl);
  const [deviceSecret, setDeviceSecret] = useState("");
  const [brokerSecret, setBrokerSecret] = useState("");
  const view = linkView.value;

  const form = (): RemoteForm => ({
    enabled: stored.enabled,
    tunnelId,
    deviceName,
    brokerUrl,
    deviceSecret: deviceSecret || stored.deviceSecret,
    brokerSecret: brokerSecret || stored.brokerSecret,
  });

  const toggle = async (enabled: boolean) => {
    await setRemoteEnabled(form(), enabled);
    setDeviceSecret("");
    setBrokerSecret("");
  };

  return (
    <section class="panel" id="remote-control">
      <h3>Remote control</h3>
      <p class="muted">Lets a paired phone drive this desktop through the relay broker. Off until you switch it on.</p>
      <label>
        <input type="checkbox" id="remote-enabled" checked={view.enabled} onChange={(e) => void toggle(e.currentTarget.checked)} />
        Remote control on
      </label>
      <p id="remote-status" class={view.status === "error" ? "error" : "muted"} data-status={view.status}>
        {statusLine(view)}
      </p>
      <label class="field">
        Tunnel id
        <input id="remote-tunnel" value={tunnelId} onInput={(e) => setTunnelId(e.currentTarget.value)} />
      </label>
      <label class="field">
        Device name
        <input id="remote-device-name" placeholder="VudovoVeviz desktop" value={deviceName} onInput={(e) => setDeviceName(e.currentTarget.value)} />
      </label>
      <label class="field">
        Device secret
        <input id="remote-device-secret" type="password" autocomplete="off" placeholder={stored.deviceSecret ? "••••••••" : "Paste the device secret"} value={deviceSecret} onInput={(e) => setDeviceSecret(e.currentTarget.value)} />
      </label>
      <label class="field">
        Broker address
        <input id="remote-broker-url" type="url" placeholder="The program's broker (wss://)" value={brokerUrl} onInput={(e) => setBrokerUrl(e.currentTarget.value)} />
      </label>
      <label class="field">
        Broker secret (optional)
        <input id="remote-broker-secret" type="password" autocomplete="off" placeholder={stored.brokerSecret ? "••••••••" : ""} value={brokerSecret} onInput={(e) => setBrokerSecret(e.currentTarget.value)} />
      </label>
      {remoteError.value && (
        <p class="error" id="remote-error">
          {remoteError.value}
        </p>
      )}
    </section>
  );
}
