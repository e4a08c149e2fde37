import { t, useLanguage } from "../i18n";

// Shown in place of the workspace when the server has not answered its health
// check after every retry.
export function UnavailableScreen({ serverURL, onRetry }: { serverURL: string | null; onRetry: () => void }) {
  useLanguage();
  return (
    <section className="unavailable" role="alert" data-testid="unavailable">
      <h2>{t("unavailable.title")}</h2>
      <p>{serverURL !== null ? t("unavailable.bodyAt", { url: serverURL }) : t("unavailable.body")}</p>
      <button type="button" onClick={onRetry}>
        {t("unavailable.retry")}
      </button>
    </section>
  );
}
