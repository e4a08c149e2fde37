import { t } from "../i18n";
import { showNotice } from "./notices";
import { pluginBridge } from "./pluginBridge";

export type OpenOutcome = "opener" | "window" | "refused" | "failed";

// Opens a web link outside the page. Only http and https links are opened:
// through the opener interface of the global bridge object, or in a new
// browser window when that interface is missing. Any other scheme (file:,
// javascript:, the application's own, ...) is refused with a notice.
export async function openExternal(url: string, notify: (text: string) => void = showNotice): Promise<OpenOutcome> {
  let parsed: URL;
  try {
    parsed = new URL(url);
  } catch {
    notify(t("links.refused", { url }));
    return "refused";
  }
  if (parsed.protocol !== "http:" && parsed.protocol !== "https:") {
    notify(t("links.refused", { url }));
    return "refused";
  }
  const opener = pluginBridge()?.opener;
  if (opener && typeof opener.openUrl === "function") {
    try {
      await opener.openUrl(parsed.href);
      return "opener";
    } catch (error) {
      notify(t("links.failed", { url: parsed.href, error: String(error) }));
      return "failed";
    }
  }
  window.open(parsed.href, "_blank", "noopener,noreferrer");
  return "window";
}
