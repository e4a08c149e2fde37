import { useEffect, useState } from "react";

import { chooseLanguage, LANGUAGES, t, useLanguage, type Language } from "../i18n";
import { invoke } from "../lib/bridge";
import { showNotice } from "../lib/notices";

type Fact = { kind: "loading" } | { kind: "value"; text: string } | { kind: "error"; error: string };

// Reads one of the framework's application facts; an answer that is not a
// text counts as a failure.
function useAppFact(command: string): Fact {
  const [fact, setFact] = useState<Fact>({ kind: "loading" });
  useEffect(() => {
    let active = true;
    invoke<unknown>(command).then(
      (answer) => {
        if (!active) return;
        setFact(typeof answer === "string" && answer.length > 0 ? { kind: "value", text: answer } : { kind: "error", error: "no text" });
      },
      (error) => {
        if (active) setFact({ kind: "error", error: String(error) });
      },
    );
    return () => {
      active = false;
    };
  }, [command]);
  return fact;
}

function FactValue({ fact, testId }: { fact: Fact; testId: string }) {
  if (fact.kind === "value") return <dd data-testid={testId}>{fact.text}</dd>;
  if (fact.kind === "loading") return <dd data-testid={testId}>…</dd>;
  return (
    <dd data-testid={testId} title={t("info.readError", { error: fact.error })}>
      {t("info.unknown")}
    </dd>
  );
}

// The information view: the application's name and version as the
// framework reports them, the platform, the updater and the language switch.
export function InfoView({
  platform,
  updaterEnabled,
  onCheckUpdates,
}: {
  platform: string;
  updaterEnabled: boolean;
  onCheckUpdates?: () => void;
}) {
  const language = useLanguage();
  const name = useAppFact("plugin:app|name");
  const version = useAppFact("plugin:app|version");

  const onLanguage = (next: Language) => {
    chooseLanguage(next).catch((error) => showNotice(t("info.languageSaveError", { error: String(error) })));
  };

  return (
    <section className="info-view" data-testid="info-view">
      <h2>{name.kind === "value" ? name.text : "Quorvel Go"}</h2>
      <dl className="host-info">
        <dt>{t("info.application")}</dt>
        <FactValue fact={name} testId="app-name" />
        <dt>{t("info.version")}</dt>
        <FactValue fact={version} testId="app-version" />
        <dt>{t("info.platform")}</dt>
        <dd data-testid="platform">{platform}</dd>
        <dt>{t("info.updater")}</dt>
        <dd data-testid="updater">{updaterEnabled ? t("info.updaterOn") : t("info.updaterOff")}</dd>
        <dt>
          <label htmlFor="language-switch">{t("info.language")}</label>
        </dt>
        <dd>
          <select
            id="language-switch"
            data-testid="language-switch"
            value={language}
            onChange={(event) => onLanguage(event.target.value as Language)}
          >
            {LANGUAGES.map((code) => (
              <option key={code} value={code}>
                {t(`language.${code}`)}
              </option>
            ))}
          </select>
        </dd>
      </dl>
      {onCheckUpdates && updaterEnabled && (
        <button type="button" data-testid="check-updates" onClick={onCheckUpdates}>
          {t("info.checkUpdates")}
        </button>
      )}
    </section>
  );
}
