import { commands } from "./bindings";

export type CaptureMode = "fullscreen" | "area" | "window";
export const CAPTURE_MODES: readonly CaptureMode[] = ["fullscreen", "area", "window"];

// How the page reports a failed capture. The shell's texts are matched
// without regard to case: a platform without screen capture says it is "only
// supported on macOS", a capture the user broke off mentions "cancel".
export type CaptureFailure = "unsupported" | "cancelled" | "failed";

export function captureFailureKind(error: unknown): CaptureFailure {
  const text = String(error).toLowerCase();
  if (text.includes("only supported on macos")) return "unsupported";
  if (text.includes("cancel")) return "cancelled";
  return "failed";
}

export type CaptureResult = { ok: true; image: string } | { ok: false; kind: CaptureFailure; error: string };

// Only an image as a data URL is shown; anything else counts as a failure.
function isImageDataUrl(value: unknown): value is string {
  return typeof value === "string" && /^data:image\/[a-z0-9.+-]+[;,]/i.test(value);
}

export async function captureScreen(mode: CaptureMode): Promise<CaptureResult> {
  try {
    const answer: unknown = await commands.captureScreen(mode);
    if (isImageDataUrl(answer)) return { ok: true, image: answer };
    return { ok: false, kind: "failed", error: "the answer is not an image" };
  } catch (error) {
    return { ok: false, kind: captureFailureKind(error), error: String(error) };
  }
}
