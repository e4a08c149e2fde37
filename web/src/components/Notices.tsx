import { useSyncExternalStore } from "react";

import { t, useLanguage } from "../i18n";
import { currentNotices, dismissNotice, subscribeNotices } from "../lib/notices";

export function Notices() {
  useLanguage();
  const notices = useSyncExternalStore(subscribeNotices, currentNotices);
  if (notices.length === 0) return null;
  return (
    <div className="notices" role="status" data-testid="notices">
      {notices.map((notice) => (
        <div key={notice.id} className="notice">
          <span>{notice.text}</span>
          <button type="button" onClick={() => dismissNotice(notice.id)}>
            {t("notice.dismiss")}
          </button>
        </div>
      ))}
    </div>
  );
}
