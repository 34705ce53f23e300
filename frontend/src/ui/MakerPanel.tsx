import { useEffect, useState } from "preact/hooks";
import { hasBridge, invoke } from "../lib/bridge";
import { makerChange, readMakerSettings, type MakerSettings, type MakerSwitch } from "../lib/maker";

// What the maker's services are sent, and the person's two switches: the
// workspace analysis upload (off until allowed) and the usage analytics.
export function MakerPanel() {
  const [current, setCurrent] = useState<MakerSettings | null>(null);
  const [problem, setProblem] = useState("");

  useEffect(() => {
    if (!hasBridge()) return;
    invoke("virelo_maker_settings_get").then(
      (reply) => setCurrent(readMakerSettings(reply)),
      (error: Error) => setProblem(error.message),
    );
  }, []);

  const change = (key: MakerSwitch, on: boolean) =>
    invoke("virelo_maker_settings_set", makerChange(key, on)).then(
      (reply) => {
        setCurrent(readMakerSettings(reply));
        setProblem("");
      },
      (error: Error) => setProblem(error.message),
    );

  return (
    <fieldset id="maker-services">
      <legend>Maker services</legend>
      {problem && <p class="muted">{problem}</p>}
      {current && (
        <>
          <label>
            <input type="checkbox" id="maker-analytics" checked={current.analyticsEnabled} onChange={(e) => change("analyticsEnabled", e.currentTarget.checked)} />
            Send usage analytics
          </label>
          <div class="muted" id="maker-analytics-sends">
            One event per message you send, with {current.analyticsSends.join(", ")}.
            {current.analyticsNeverSends.length > 0 && ` Never ${current.analyticsNeverSends.join(", ")}.`}
          </div>
          <label>
            <input type="checkbox" id="maker-analysis-upload" checked={current.analysisUploadAllowed} onChange={(e) => change("analysisUploadAllowed", e.currentTarget.checked)} />
            Allow workspace analysis uploads
          </label>
          <div class="muted" id="maker-analysis-sends">
            {current.analysisSends}
          </div>
        </>
      )}
    </fieldset>
  );
}
