// The welcome mail after an e-mail sign-up carries the first verification
// code. The outbox view waits for that call, so a page that opens right after
// the sign-up already lists the mail.
let pending: Promise<unknown> | null = null;

/** Remembers the welcome call in flight. */
export function noteWelcome(call: Promise<unknown>): void {
  const mine = call.catch(() => undefined);
  pending = mine;
  void mine.then(() => {
    if (pending === mine) pending = null;
  });
}

/** Settles once no welcome call is in flight. */
export function welcomeSettled(): Promise<unknown> {
  return pending ?? Promise.resolve();
}
