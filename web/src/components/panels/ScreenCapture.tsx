import { useState } from "react";

import { t, useLanguage, type MessageKey } from "../../i18n";
import { CAPTURE_MODES, captureScreen, type CaptureFailure, type CaptureMode } from "../../lib/capture";

type View =
  | { kind: "idle" }
  | { kind: "working" }
  | { kind: "image"; image: string }
  | { kind: "failure"; failure: CaptureFailure; error: string };

const MODE_LABEL: Record<CaptureMode, MessageKey> = {
  fullscreen: "capture.fullscreen",
  area: "capture.area",
  window: "capture.window",
};

export function failureText(failure: CaptureFailure, error: string): string {
  if (failure === "unsupported") return t("capture.unsupported");
  if (failure === "cancelled") return t("capture.cancelled");
  return t("capture.failed", { error });
}

// The screen-capture panel: asks the shell for a capture of the whole screen,
// an area or a window and shows the image, or what went wrong.
export default function ScreenCapture() {
  useLanguage();
  const [view, setView] = useState<View>({ kind: "idle" });

  const capture = async (mode: CaptureMode) => {
    setView({ kind: "working" });
    const result = await captureScreen(mode);
    setView(result.ok ? { kind: "image", image: result.image } : { kind: "failure", failure: result.kind, error: result.error });
  };

  return (
    <div className="capture-panel">
      <div className="panel-toolbar">
        {CAPTURE_MODES.map((mode) => (
          <button
            key={mode}
            type="button"
            data-testid={`capture-${mode}`}
            disabled={view.kind === "working"}
            onClick={() => void capture(mode)}
          >
            {t(MODE_LABEL[mode])}
          </button>
        ))}
      </div>
      {view.kind === "working" && <p>{t("capture.working")}</p>}
      {view.kind === "failure" && (
        <p className={`capture-notice is-${view.failure}`} role="alert" data-testid="capture-notice" data-kind={view.failure}>
          {failureText(view.failure, view.error)}
        </p>
      )}
      {view.kind === "image" && <img className="capture-image" src={view.image} alt={t("capture.image")} />}
    </div>
  );
}
