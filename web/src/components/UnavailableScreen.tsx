// Shown in place of the workspace when the server has not answered its health
// check after every retry.
export function UnavailableScreen({ serverURL, onRetry }: { serverURL: string | null; onRetry: () => void }) {
  return (
    <section className="unavailable" role="alert" data-testid="unavailable">
      <h2>Server unavailable</h2>
      <p>
        The local Quorvel server did not answer
        {serverURL !== null ? ` at ${serverURL}` : ""}.
      </p>
      <button type="button" onClick={onRetry}>
        Retry
      </button>
    </section>
  );
}
